/*
 * Hands out blocks from a list of size classes and keeps that list. Allocate searches a copy
 * private to the calling thread and refreshes it under m_lock when its version no longer matches
 * m_version. AddClass, DropClass and Reset change the shared list under the lock and publish a new
 * version with it. Managers taken off the list are cleared after the lock is left, and the usage
 * totals are likewise read from a snapshot of the managers.
 */
#include "wirespan/bufferallocator.h"

#include <algorithm>
#include <utility>

#include "shared/pooled.h"

namespace {
// Versions of class lists, unique over every allocator of the process, so a
// thread's copy never passes for the list of an allocator made later at the
// same address.
std::atomic<uint64_t> g_versions{0};

// One thread's copy of one allocator's class list.
struct ClassCopy {
  const CBufferAllocator* owner = nullptr;
  uint64_t version = 0;
  std::vector<std::pair<uint32_t, CQKPtr<CBufferManager>>> classes;  // ascending
};
// Holds one allocator's list at a time, so a thread that alternates between two allocators
// rebuilds it at each switch. Its references keep a dropped manager alive until the thread's next
// refresh or its end.
thread_local ClassCopy t_classes;
}  // namespace

CBufferAllocator::~CBufferAllocator() { Reset(); }

// The first value given out is 1, so 0 stands for a list that has not changed since construction.
// The release store pairs with the acquire load in Allocate.
void CBufferAllocator::ClassesChanged() { m_version.store(g_versions.fetch_add(1) + 1, std::memory_order_release); }

CBufferAllocator& CBufferAllocator::Instance() {
  // Never destroyed: blocks may be released by other objects' destructors at
  // any point of the process's end.
  static CBufferAllocator* const instance = new CBufferAllocator();
  return *instance;
}

HRESULT CBufferAllocator::Reset() {
  std::vector<Class> classes;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    classes.swap(m_classes);
    ClassesChanged();
  }
  // Clearing is explicit because releasing the reference may not end the manager: a thread's copy
  // can still hold it.
  for (Class& c : classes) c.manager->Clear();
  return S_OK;
}

HRESULT CBufferAllocator::Allocate(uint32_t size, IBuffer2** out) {
  if (out == nullptr) return E_POINTER;
  ClassCopy& copy = t_classes;
  if (copy.owner != this || copy.version != m_version.load(std::memory_order_acquire)) {
    // The references of the old copy go after the lock.
    std::vector<std::pair<uint32_t, CQKPtr<CBufferManager>>> fresh, old;
    fresh.reserve(copy.classes.size() + 1);
    uint64_t version;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      for (Class& c : m_classes) fresh.emplace_back(c.manager->GetBlockSize(), c.manager);
      // Read under the same lock as the list, so the two belong together; the lock already gives
      // the ordering, hence relaxed.
      version = m_version.load(std::memory_order_relaxed);
    }
    old.swap(copy.classes);
    copy.classes.swap(fresh);
    copy.owner = this;
    copy.version = version;
  }
  CBufferManager* manager = nullptr;
  for (const auto& c : copy.classes) {
    // The list ascends, so the first fit is the smallest: with classes of 1024 and 4096, a request
    // for 1025 bytes gets a 4096 block.
    if (c.first >= size) {
      manager = c.second.Get();  // referenced by the copy for this call
      break;
    }
  }
  if (manager == nullptr) return E_FAIL;
  CQKPtr<IBuffer2> block;
  const HRESULT hr = manager->GetObject(IBuffer2::Iid(), block.PutVoid());
  if (FAILED(hr)) return hr;
  uint32_t held = 0;
  block->GetData(nullptr, &held);
  if (held < size) return E_OUTOFMEMORY;  // the heap refused this block its bytes
  *out = block.Detach();
  return S_OK;
}

HRESULT CBufferAllocator::Reallocate(IBuffer2** block, uint32_t size) {
  if (block == nullptr) return E_POINTER;
  if (*block == nullptr) return Allocate(size, block);
  uint32_t held = 0;
  (*block)->GetData(nullptr, &held);
  // Compares with what the block holds, not with what was first asked for: a 4096 block obtained
  // for 1000 bytes stays in place when 4000 are needed.
  if (held >= size) return S_OK;
  IBuffer2* bigger = nullptr;
  HRESULT hr = Allocate(size, &bigger);
  if (FAILED(hr)) return hr;
  hr = bigger->CopyFrom(*block);
  if (FAILED(hr)) {
    bigger->Release();
    return hr;
  }
  std::swap(*block, bigger);
  bigger->Release();
  return S_OK;
}

HRESULT CBufferAllocator::AddClass(uint32_t blockSize) {
  if (blockSize == 0) return E_INVALIDARG;
  // Made before the lock is taken and declared ahead of it, so when the class already exists the
  // unneeded manager is also released outside the lock.
  CQKPtr<CBufferManager> manager = CreatePooled<CBufferManager>(blockSize);
  std::lock_guard<std::mutex> hold(m_lock);
  auto at = std::find_if(m_classes.begin(), m_classes.end(),
                         [&](const Class& c) { return c.manager->GetBlockSize() >= blockSize; });
  if (at != m_classes.end() && at->manager->GetBlockSize() == blockSize) {
    ++at->users;
    return S_FALSE;
  }
  // Inserting before the first larger class keeps the order: 4096 added to 1024 and 65536 lands
  // between them.
  m_classes.insert(at, Class{std::move(manager), 1});
  ClassesChanged();
  return S_OK;
}

HRESULT CBufferAllocator::DropClass(uint32_t blockSize) {
  CQKPtr<CBufferManager> dropped;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto at = std::find_if(m_classes.begin(), m_classes.end(),
                           [&](const Class& c) { return c.manager->GetBlockSize() == blockSize; });
    if (at == m_classes.end()) return S_FALSE;
    if (--at->users != 0) return S_OK;
    dropped = std::move(at->manager);
    // Erased under the same lock as the move above, which emptied the entry, so no other method
    // meets a class without a manager.
    m_classes.erase(at);
    ClassesChanged();
  }
  dropped->Clear();
  return S_OK;
}

size_t CBufferAllocator::GetClassCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_classes.size();
}

CQKPtr<CBufferManager> CBufferAllocator::GetClass(uint32_t blockSize) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (Class& c : m_classes)
    if (c.manager->GetBlockSize() == blockSize) return c.manager;
  return nullptr;
}

std::vector<CBufferAllocator::ClassUsage> CBufferAllocator::GetUsage() {
  std::vector<CQKPtr<CBufferManager>> managers;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    managers.reserve(m_classes.size());
    for (Class& c : m_classes) managers.push_back(c.manager);
  }
  std::vector<ClassUsage> usage;
  usage.reserve(managers.size());
  for (const CQKPtr<CBufferManager>& m : managers) {
    usage.push_back(ClassUsage{m->GetBlockSize(), m->GetInUseCount(), m->GetPeakInUseCount(),
                               m->GetIdleWholeCount(), m->GetRegisteredCount()});
  }
  return usage;
}

uint64_t CBufferAllocator::GetBytesInUse() {
  uint64_t bytes = 0;
  // Widened before multiplying, since 4096 blocks of 1 MiB already make 2^32 bytes, too many for
  // 32 bits. Whole blocks are counted, however little of them is used.
  for (const ClassUsage& u : GetUsage()) bytes += uint64_t{u.blockSize} * u.inUse;
  return bytes;
}

uint64_t CBufferAllocator::GetIdleBytes() {
  uint64_t bytes = 0;
  for (const ClassUsage& u : GetUsage()) bytes += uint64_t{u.blockSize} * u.idleWhole;
  return bytes;
}
