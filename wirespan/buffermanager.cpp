#include "wirespan/buffermanager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "wirespan/ibuffer2.h"
#include "wirespan/managedpart.h"

void BlockBytesFree::operator()(uint8_t* p) const noexcept { std::free(p); }

BlockBytes NewBlockBytes(uint32_t size) {
  constexpr size_t kAlign = 64;
  const size_t rounded = (size_t{size == 0 ? 1u : size} + kAlign - 1) / kAlign * kAlign;
  return BlockBytes(static_cast<uint8_t*>(std::aligned_alloc(kAlign, rounded)));
}

namespace {

// A block of a size class: its bytes while handed out, none while idle. It
// is only called back by its manager, which outlives it while they are
// linked (a block cut loose by Clear is never handed out again).
class CClassBlock final : public IBuffer2, public CManagedPart {
 public:
  QK_CLASS(CClassBlock)
  QK_MANAGED_COUNT

  CClassBlock(CBufferManager& owner, uint32_t blockSize) : m_owner(owner), m_blockSize(blockSize) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IBuffer2, IManaged>(this, iid, out);
  }

  HRESULT GetData(uint8_t** data, uint32_t* size) override {
    if (data != nullptr) *data = m_data.get();
    if (size != nullptr) *size = m_size;
    return S_OK;
  }

  HRESULT Allocate(uint32_t size) override {
    m_data.reset();
    m_size = 0;
    m_data = NewBlockBytes(size);
    if (!m_data) return E_FAIL;
    m_size = size;
    return S_OK;
  }

  HRESULT CopyFrom(IBuffer2* src) override {
    if (src == nullptr) return E_INVALIDARG;
    uint8_t* from = nullptr;
    uint32_t n = 0;
    src->GetData(&from, &n);
    if (m_size < n) return E_FAIL;
    if (n != 0 && from != m_data.get()) std::memcpy(m_data.get(), from, n);
    return S_OK;
  }

  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT Reserved3(uint32_t, uint32_t) override { return S_OK; }

  HRESULT OnReuse() override {
    // Bytes came with a spare under the manager's lock, or come now.
    if (!m_data) m_data = m_owner.NewBytes();
    m_size = m_data ? m_blockSize : 0;  // a heap refusal: the allocator reports it
    return S_OK;
  }

  HRESULT OnRecycle() override {
    // Bytes a user re-allocated to another size are not the class's; the
    // class's own go to the spares (under the manager's lock, as the block
    // is stacked) while there is room, else back to the heap now.
    if (m_data && (m_size != m_blockSize || !m_owner.HasSpareRoom())) m_data.reset();
    m_size = 0;
    return S_OK;
  }

  HRESULT OnBroadcast(int32_t, int32_t) override { return S_OK; }

 private:
  friend class ::CBufferManager;
  CBufferManager& m_owner;
  const uint32_t m_blockSize;
  uint32_t m_size = 0;
  BlockBytes m_data;
};

size_t IdleCapFor(uint32_t blockSize) {
  const uint64_t byBytes = CBufferManager::kIdleBytes / (blockSize == 0 ? 1 : blockSize);
  return static_cast<size_t>(std::max<uint64_t>(byBytes, CBufferManager::kMinIdleBlocks));
}

}  // namespace

CBufferManager::CBufferManager(uint32_t blockSize)
    : CObjectManager(kBatch), m_blockSize(blockSize), m_idleCap(IdleCapFor(blockSize)) {}

CBufferManager::~CBufferManager() = default;

CManagedPart* CBufferManager::MakeObject() { return new CClassBlock(*this, m_blockSize); }

HRESULT CBufferManager::Clear() {
  const HRESULT hr = CObjectManager::Clear();
  std::vector<BlockBytes> spares;
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    m_cleared = true;
    spares.swap(m_spares);
    m_spareCount.store(0, std::memory_order_relaxed);
  }
  return hr;  // the spares are freed here, after the lock
}

void CBufferManager::OnHandOutLocked(CManagedPart* obj) {
  // Every object of this manager is one of its blocks (MakeObject).
  CClassBlock* block = static_cast<CClassBlock*>(obj);
  // Writers hold the lock: no read-modify-write needed.
  const size_t now = m_inUse.load(std::memory_order_relaxed) + 1;
  m_inUse.store(now, std::memory_order_relaxed);
  if (now > m_peakInUse.load(std::memory_order_relaxed)) m_peakInUse.store(now, std::memory_order_relaxed);
  if (!block->m_data && !m_spares.empty()) {
    block->m_data = std::move(m_spares.back());
    m_spares.pop_back();
    m_spareCount.store(m_spares.size(), std::memory_order_relaxed);
  }
}

void CBufferManager::OnTakeBackLocked(CManagedPart* obj, bool cleared) {
  CClassBlock* block = static_cast<CClassBlock*>(obj);
  m_inUse.store(m_inUse.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  if (!block->m_data) return;
  if (!cleared && !m_cleared && m_spares.size() < m_idleCap.load(std::memory_order_relaxed)) {
    m_spares.push_back(std::move(block->m_data));
    m_spareCount.store(m_spares.size(), std::memory_order_relaxed);
    return;
  }
  // The spares filled up meanwhile (or the class is gone): an idle block
  // never keeps bytes. One array, freed without calling anything.
  block->m_data.reset();
}

void CBufferManager::TrimSpares(std::vector<BlockBytes>* surplus) {
  const size_t cap = m_idleCap.load(std::memory_order_relaxed);
  while (m_spares.size() > cap) {
    surplus->push_back(std::move(m_spares.back()));
    m_spares.pop_back();
  }
  m_spareCount.store(m_spares.size(), std::memory_order_relaxed);
}

void CBufferManager::SetIdleCap(size_t blocks) {
  m_idleCap.store(blocks, std::memory_order_relaxed);
  std::vector<BlockBytes> surplus;  // freed after the lock
  std::lock_guard<std::mutex> hold(ManagerLock());
  TrimSpares(&surplus);
}

size_t CBufferManager::GetIdleWholeCount() { return m_spareCount.load(std::memory_order_relaxed); }
