#include "wirespan/objectmanager.h"

#include <memory>
#include <utility>

HRESULT CObjectManager::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IManager>(this, iid, out);
}

void CObjectManager::PushFree(CManagedPart* obj) {
  obj->m_free = true;
  m_free.push_back(obj);
}

HRESULT CObjectManager::Register(CManagedPart* obj) {
  if (obj == nullptr) return E_INVALIDARG;
  obj->SetManager(this);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_cleared) {
      m_registry.push_back(obj);
      PushFree(obj);
      return S_OK;
    }
  }
  obj->Orphan();  // its creation reference, with the caller, frees it and its link
  return E_UNEXPECTED;
}

HRESULT CObjectManager::MakeBatch(CManagedPart** taken) {
  std::vector<CManagedPart*> batch;
  batch.reserve(m_batch);
  try {
    for (uint32_t i = 0; i < m_batch; ++i) {
      batch.push_back(MakeObject());
      batch.back()->SetManager(this);
    }
  } catch (...) {
    for (CManagedPart* obj : batch) {
      obj->SetManager(nullptr);
      obj->Release();
    }
    throw;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_cleared) {
      m_registry.insert(m_registry.end(), batch.begin(), batch.end());
      for (size_t i = 0; i + 1 < batch.size(); ++i) PushFree(batch[i]);
      *taken = batch.back();
      OnHandOutLocked(*taken);
      return S_OK;
    }
  }
  for (CManagedPart* obj : batch) {
    obj->SetManager(nullptr);
    obj->Release();
  }
  return E_UNEXPECTED;
}

HRESULT CObjectManager::GetObject(const QKIID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  CManagedPart* obj = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_cleared) return E_UNEXPECTED;
    if (!m_free.empty()) {
      obj = m_free.back();
      m_free.pop_back();
      obj->m_free = false;
      OnHandOutLocked(obj);
    }
  }
  if (obj == nullptr) {
    const HRESULT hr = MakeBatch(&obj);
    if (FAILED(hr)) return hr;
  }
  // The object is off the stack and ours alone: it is called without the lock.
  const HRESULT hr = obj->QueryInterface(iid, out);
  if (FAILED(hr)) {
    std::lock_guard<std::mutex> hold(m_lock);
    OnTakeBackLocked(obj, m_cleared);
    if (!m_cleared) {
      PushFree(obj);
      return hr;
    }
  } else {
    obj->OnReuse();
    return S_OK;
  }
  obj->Release();  // cut loose meanwhile: the creation reference frees it
  return hr;
}

HRESULT CObjectManager::Recycle(IManaged* managed) {
  CManagedPart* obj = dynamic_cast<CManagedPart*>(managed);
  if (obj == nullptr) return E_INVALIDARG;
  return RecycleManaged(obj);
}

HRESULT CObjectManager::RecycleManaged(CManagedPart* obj) {
  obj->OnRecycle();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (obj->m_free) return E_UNEXPECTED;  // already back: never stacked twice
    OnTakeBackLocked(obj, m_cleared);
    if (!m_cleared) {
      PushFree(obj);
      return S_OK;
    }
  }
  // It came back after Clear cut it loose: only the creation reference is
  // left, and nobody will hand the object out again.
  obj->Release();
  return S_FALSE;
}

HRESULT CObjectManager::Broadcast(int32_t a, int32_t b) {
  std::vector<CManagedPart*> taken;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    taken.reserve(m_registry.size());
    for (CManagedPart* obj : m_registry)
      if (obj->AddRefIfInUse()) taken.push_back(obj);
  }
  for (CManagedPart* obj : taken) {
    obj->OnBroadcast(a, b);
    obj->Release();
  }
  return S_OK;
}

HRESULT CObjectManager::Clear() {
  std::vector<CManagedPart*> idle;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_cleared) return S_FALSE;
    m_cleared = true;
    for (CManagedPart* obj : m_registry) obj->Orphan();
    m_registry.clear();
    idle = std::move(m_free);
    m_free.clear();
    for (CManagedPart* obj : idle) obj->m_free = false;
  }
  // The idle ones are freed now (their links with them); one in use keeps
  // its link, and so this manager, until its last client lets it go.
  for (CManagedPart* obj : idle) obj->Release();
  return S_OK;
}

size_t CObjectManager::GetRegisteredCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_registry.size();
}

size_t CObjectManager::GetFreeCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_free.size();
}
