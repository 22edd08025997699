#include "wirespan/messagemanager.h"

#include "wirespan/message.h"

CMessageManager::CMessageManager(CBufferAllocator& allocator) : CObjectManager(kBatch), m_allocator(allocator) {
  m_allocator.AddClass(kSmallClass);
  m_allocator.AddClass(kLargeClass);
}

CMessageManager::~CMessageManager() {
  m_allocator.DropClass(kSmallClass);
  m_allocator.DropClass(kLargeClass);
}

CManagedPart* CMessageManager::MakeObject() { return new CMessage(m_allocator); }
