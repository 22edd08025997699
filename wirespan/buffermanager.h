// CBufferManager: the manager of one size class, making blocks of its block
// size ten at a time. A block holds bytes only while it is handed out: it
// takes them when handed out and gives them back when it returns. The class
// keeps the bytes of returned blocks as spares for the next ones, up to its
// idle cap, and frees the surplus at once; so what a class holds is its
// blocks in use plus a bounded cache, whatever bursts it has seen.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "wirespan/objectmanager.h"

// The bytes of a block: aligned to a cache line, so that copies into and out
// of blocks run at full speed whatever the heap's layout.
struct BlockBytesFree {
  void operator()(uint8_t* p) const noexcept;
};
using BlockBytes = std::unique_ptr<uint8_t[], BlockBytesFree>;
// `size` fresh bytes (at least one) from the heap; null when it refuses.
BlockBytes NewBlockBytes(uint32_t size);

class CBufferManager : public CObjectManager {
 public:
  static constexpr uint32_t kBatch = 10;
  // The idle bytes a class may keep: its cap is this many bytes of its
  // blocks, but never fewer than kMinIdleBlocks blocks.
  static constexpr uint64_t kIdleBytes = 2u << 20;
  static constexpr uint32_t kMinIdleBlocks = 2;

  explicit CBufferManager(uint32_t blockSize);
  ~CBufferManager() override;

  // Also frees the spare bytes.
  HRESULT Clear() override;

  uint32_t GetBlockSize() const { return m_blockSize; }

  // Blocks handed out and not yet back.
  size_t GetInUseCount() const { return m_inUse.load(std::memory_order_relaxed); }
  // The most blocks that were in use at once.
  size_t GetPeakInUseCount() const { return m_peakInUse.load(std::memory_order_relaxed); }
  // Spare blocks' worth of bytes kept for the next blocks handed out.
  size_t GetIdleWholeCount();
  size_t GetIdleCap() const { return m_idleCap.load(std::memory_order_relaxed); }
  // A smaller cap frees the surplus spares now.
  void SetIdleCap(size_t blocks);

  // The bytes of a block handed out with none (no spare was left, or the
  // heap refused before): fresh from the heap, null when it refuses.
  BlockBytes NewBytes() const { return NewBlockBytes(m_blockSize); }
  // Whether a returning block may keep its bytes for the spares (a hint read
  // without the lock; the spares never exceed the cap).
  bool HasSpareRoom() const {
    return m_spareCount.load(std::memory_order_relaxed) < m_idleCap.load(std::memory_order_relaxed);
  }

 protected:
  CManagedPart* MakeObject() override;
  // A block handed out takes a spare's bytes when it has none; a returning
  // one leaves its bytes with the spares while they are under the cap.
  // Both under the manager's lock, so a block's hand-out and return cost no
  // lock of their own.
  void OnHandOutLocked(CManagedPart* obj) override;
  void OnTakeBackLocked(CManagedPart* obj, bool cleared) override;

 private:
  // Takes the spares beyond the cap out, to be freed by the caller after the
  // lock is left. The caller holds the manager's lock.
  void TrimSpares(std::vector<BlockBytes>* surplus);

  const uint32_t m_blockSize;
  std::atomic<size_t> m_idleCap;
  std::atomic<size_t> m_inUse{0};
  std::atomic<size_t> m_peakInUse{0};
  // Guarded by the manager's lock; the count is also read without it.
  std::vector<BlockBytes> m_spares;
  std::atomic<size_t> m_spareCount{0};
  bool m_cleared = false;
};
