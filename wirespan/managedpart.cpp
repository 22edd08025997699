#include "wirespan/managedpart.h"

#include <utility>

#include "wirespan/objectmanager.h"

CManagedPart::~CManagedPart() {
  if (m_manager != nullptr) m_manager->Release();
}

HRESULT CManagedPart::SetManager(IManager* manager) {
  if (manager != nullptr) manager->AddRef();
  // Known once here, so that a recycle needs no cast.
  CObjectManager* own = dynamic_cast<CObjectManager*>(manager);
  IManager* old;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    old = std::exchange(m_manager, manager);
    m_ownManager = own;
  }
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT CManagedPart::GetManager(IManager** out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *out = m_manager;
  if (m_manager != nullptr) m_manager->AddRef();
  return S_OK;
}

int32_t CManagedPart::GetRefCount() { return m_count.load(std::memory_order_acquire); }

bool CManagedPart::AddRefIfInUse() {
  int32_t n = m_count.load(std::memory_order_relaxed);
  while (n > 1)
    if (m_count.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
  return false;
}

IManager* CManagedPart::Orphan() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_orphaned = true;
  m_ownManager = nullptr;
  return std::exchange(m_manager, nullptr);
}

ULONG CManagedPart::ManagedAddRef() { return static_cast<ULONG>(m_count.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CManagedPart::ManagedRelease() {
  int32_t n = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n > 1) return static_cast<ULONG>(n);  // a client still holds it
  IManager* recycleTo = nullptr;
  CObjectManager* own = nullptr;
  if (n == 1) {
    // The last client reference went. Nobody can add one now: only a client
    // holds one to add to, and AddRefIfInUse refuses a count of 1.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_manager != nullptr) {
      recycleTo = m_manager;
      own = m_ownManager;
      recycleTo->AddRef();
    } else if (m_orphaned) {
      // Cut loose while in use: the creation reference goes with the last
      // client's, nobody can hand the object out again.
      m_count.store(0, std::memory_order_relaxed);
      n = 0;
    }
  }
  if (n == 0) {
    delete this;
    return 0;
  }
  if (recycleTo != nullptr) {
    if (own != nullptr)
      own->RecycleManaged(this);
    else
      recycleTo->Recycle(this);
    recycleTo->Release();
  }
  return static_cast<ULONG>(n);
}
