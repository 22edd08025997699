#include "wirespan/managedpart.h"

#include <utility>

CManagedPart::~CManagedPart() {
  if (m_manager != nullptr) m_manager->Release();
}

HRESULT CManagedPart::SetManager(IManager* manager) {
  if (manager != nullptr) manager->AddRef();
  IManager* old;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    old = std::exchange(m_manager, manager);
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

int32_t CManagedPart::GetRefCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_count;
}

bool CManagedPart::AddRefIfInUse() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_count <= 1) return false;
  ++m_count;
  return true;
}

IManager* CManagedPart::Orphan() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_orphaned = true;
  return std::exchange(m_manager, nullptr);
}

ULONG CManagedPart::ManagedAddRef() {
  std::lock_guard<std::mutex> hold(m_lock);
  return static_cast<ULONG>(++m_count);
}

ULONG CManagedPart::ManagedRelease() {
  IManager* recycleTo = nullptr;
  int32_t n;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    n = --m_count;
    if (n == 1 && m_manager != nullptr) {
      recycleTo = m_manager;
      recycleTo->AddRef();
    } else if (n == 1 && m_orphaned) {
      // Cut loose while in use: the creation reference goes with the last
      // client's, nobody can hand the object out again.
      m_count = n = 0;
    }
  }
  if (n == 0) {
    delete this;
    return 0;
  }
  if (recycleTo != nullptr) {
    recycleTo->Recycle(this);
    recycleTo->Release();
  }
  return static_cast<ULONG>(n);
}
