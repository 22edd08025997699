// CMessageManager: makes messages a hundred at a time and takes them back.
// Making it registers the allocator's two size classes (10240 and 1048576
// bytes); destroying it drops them again, once no other message manager
// uses them (an engine restarted before the old manager is gone keeps its
// classes).
#pragma once

#include "wirespan/bufferallocator.h"
#include "wirespan/objectmanager.h"

class CMessageManager : public CObjectManager {
 public:
  static constexpr uint32_t kBatch = 100;
  static constexpr uint32_t kSmallClass = 10240;
  static constexpr uint32_t kLargeClass = 1048576;

  explicit CMessageManager(CBufferAllocator& allocator = CBufferAllocator::Instance());
  ~CMessageManager() override;

 protected:
  CManagedPart* MakeObject() override;

 private:
  CBufferAllocator& m_allocator;
};
