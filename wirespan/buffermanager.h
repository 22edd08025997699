// CBufferManager: the manager of one size class, making CPoolBuffer blocks
// of its block size ten at a time.
#pragma once

#include "wirespan/objectmanager.h"

class CBufferManager : public CObjectManager {
 public:
  static constexpr uint32_t kBatch = 10;

  explicit CBufferManager(uint32_t blockSize) : CObjectManager(kBatch), m_blockSize(blockSize) {}

  uint32_t GetBlockSize() const { return m_blockSize; }

 protected:
  CManagedPart* MakeObject() override;

 private:
  const uint32_t m_blockSize;
};
