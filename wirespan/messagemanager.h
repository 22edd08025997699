// CMessageManager: makes messages a hundred at a time and takes them back.
// Making it registers the allocator's size classes (kClasses); destroying it
// drops them again, once no other message manager uses them (an engine
// restarted before the old manager is gone keeps its classes).
//
// The classes double from 512 bytes to 1048576, with 10240 in place of 8192:
// a message beyond the own storage takes a block at most twice its size
// (two and a half times from 4097 to 5120 bytes), so the bytes a connection
// queues or receives bound the memory it pins within that factor.
#pragma once

#include "wirespan/bufferallocator.h"
#include "wirespan/objectmanager.h"

class CMessageManager : public CObjectManager {
 public:
  static constexpr uint32_t kBatch = 100;
  static constexpr uint32_t kSmallClass = 10240;
  static constexpr uint32_t kLargeClass = 1048576;
  static constexpr uint32_t kClasses[] = {512,   1024,  2048,   4096,   kSmallClass, 16384,
                                          32768, 65536, 131072, 262144, 524288,      kLargeClass};
  static constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

  explicit CMessageManager(CBufferAllocator& allocator = CBufferAllocator::Instance());
  ~CMessageManager() override;

 protected:
  CManagedPart* MakeObject() override;

 private:
  CBufferAllocator& m_allocator;
};
