/*
 * Ties the allocator's size classes to the manager's lifetime and builds its messages.
 */
#include "wirespan/messagemanager.h"

#include "wirespan/message.h"

CMessageManager::CMessageManager(CBufferAllocator& allocator) : CObjectManager(kBatch), m_allocator(allocator) {
  for (uint32_t blockSize : kClasses) m_allocator.AddClass(blockSize);
}

CMessageManager::~CMessageManager() {
  for (uint32_t blockSize : kClasses) m_allocator.DropClass(blockSize);
}

// Starts at count 1, the creation reference that outlives each recycle.
CManagedPart* CMessageManager::MakeObject() { return new CMessage(m_allocator); }
