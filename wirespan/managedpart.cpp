#include "wirespan/managedpart.h"

#include <utility>

#include "wirespan/objectmanager.h"

CManagedPart::~CManagedPart() {
  if (IManager* link = m_manager.load(std::memory_order_relaxed)) link->Release();
}

HRESULT CManagedPart::SetManager(IManager* manager) {
  if (manager != nullptr) manager->AddRef();
  // Known once here, so that a recycle needs no cast.
  CObjectManager* own = dynamic_cast<CObjectManager*>(manager);
  IManager* old;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    old = m_manager.exchange(manager, std::memory_order_acq_rel);
    m_ownManager.store(own, std::memory_order_release);
  }
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT CManagedPart::GetManager(IManager** out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  IManager* link = m_orphaned.load(std::memory_order_acquire) ? nullptr : m_manager.load(std::memory_order_acquire);
  *out = link;
  if (link != nullptr) link->AddRef();
  return S_OK;
}

int32_t CManagedPart::GetRefCount() { return m_count.load(std::memory_order_acquire); }

bool CManagedPart::AddRefIfInUse() {
  int32_t n = m_count.load(std::memory_order_relaxed);
  while (n > 1)
    if (m_count.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) return true;
  return false;
}

void CManagedPart::Orphan() { m_orphaned.store(true, std::memory_order_release); }

ULONG CManagedPart::ManagedAddRef() { return static_cast<ULONG>(m_count.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CManagedPart::ManagedRelease() {
  int32_t n = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n > 1) return static_cast<ULONG>(n);  // a client still holds it
  if (n == 1) {
    // The last client reference went. Nobody can add one now: only a client
    // holds one to add to, and AddRefIfInUse refuses a count of 1.
    if (m_orphaned.load(std::memory_order_acquire)) {
      // Cut loose while in use: the creation reference goes with the last
      // client's, nobody can hand the object out again.
      m_count.store(0, std::memory_order_relaxed);
      n = 0;
    } else if (CObjectManager* own = m_ownManager.load(std::memory_order_acquire)) {
      // The object may be handed out again at once: nothing of it is
      // touched after this call.
      own->RecycleManaged(this);
      return 1;
    } else if (IManager* link = m_manager.load(std::memory_order_acquire)) {
      link->Recycle(this);
      return 1;
    }
  }
  if (n == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(n);
}
