// CBufferAllocator: the size-class allocator that gives messages their large
// blocks. Each class is a buffer manager; the classes are kept in ascending
// order of block size and a request goes to the first class that fits. Its
// usage (blocks in use, idle and made, per class) is what the transport's
// messages pin, for reports and tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "shared/qkptr.h"
#include "wirespan/buffermanager.h"
#include "wirespan/ibuffer2.h"

class CBufferAllocator {
 public:
  CBufferAllocator() = default;
  ~CBufferAllocator();
  CBufferAllocator(const CBufferAllocator&) = delete;
  CBufferAllocator& operator=(const CBufferAllocator&) = delete;

  // The allocator of this module, made on first use and kept for the process.
  static CBufferAllocator& Instance();

  // Forgets every size class; their managers are cleared and released (blocks
  // in use are freed when their users let them go).
  HRESULT Reset();
  // A block of the first class whose block size is at least `size`; E_FAIL
  // when no class is large enough. Each thread keeps its own copy of the
  // class list (with a reference to each class) and takes the lock only when
  // the classes changed since, so a block costs no allocator lock.
  HRESULT Allocate(uint32_t size, IBuffer2** out);
  // Keeps *block when it already holds `size` bytes; else moves its bytes
  // into a new block that does and releases the old one. On failure *block is
  // kept as it was. A null *block is simply allocated.
  HRESULT Reallocate(IBuffer2** block, uint32_t size);
  // Adds a class of `blockSize` bytes, keeping ascending order; 0 is
  // refused. A class of that size already there is kept and counts one more
  // user (S_FALSE).
  HRESULT AddClass(uint32_t blockSize);
  // One user of the class fewer; the last one drops it like Reset does.
  // S_FALSE when there is no such class.
  HRESULT DropClass(uint32_t blockSize);

  size_t GetClassCount();

  struct ClassUsage {
    uint32_t blockSize;
    size_t inUse;      // handed out and not back
    size_t peakInUse;  // the most in use at once
    size_t idleWhole;  // idle blocks that kept their bytes
    size_t made;       // blocks made, idle or not (an idle one may hold no bytes)
  };
  // One entry per class, in ascending order of block size.
  std::vector<ClassUsage> GetUsage();
  // The bytes of the blocks in use, over every class.
  uint64_t GetBytesInUse();
  // The bytes idle blocks keep, over every class.
  uint64_t GetIdleBytes();
  // The manager of the class of exactly `blockSize` bytes (null if none).
  CQKPtr<CBufferManager> GetClass(uint32_t blockSize);

 private:
  struct Class {
    CQKPtr<CBufferManager> manager;
    uint32_t users;
  };
  // A new value, unique in the process, for the class list; the caller
  // holds m_lock.
  void ClassesChanged();

  std::mutex m_lock;
  std::vector<Class> m_classes;
  // Changes with every change of m_classes (written under m_lock); a
  // thread's copy of the list is good while it has the same value.
  std::atomic<uint64_t> m_version{0};
};
