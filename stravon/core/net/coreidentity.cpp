/*
 * Keeps one GUID under its own lock: MakeNewId generates the value before taking the lock and
 * stores it through SetId, and readers get a copy that no writer can change halfway.
 */
#include "stravon/core/net/coreidentity.h"

#include "stravon/core/net/newguid.h"

HRESULT CCoreIdentity::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKUnknown>(this, iid, out);
}

HRESULT CCoreIdentity::GetId(GUID* out) const {
  if (out == nullptr) return E_POINTER;
  *out = Id();
  return S_OK;
}

GUID CCoreIdentity::Id() const {
  std::lock_guard<std::mutex> guard(m_idLock);
  return m_id;
}

HRESULT CCoreIdentity::MakeNewId() {
  GUID id;
  const HRESULT hr = NewGuid(&id);
  if (FAILED(hr)) return hr;
  SetId(id);
  return S_OK;
}

void CCoreIdentity::SetId(const GUID& id) {
  std::lock_guard<std::mutex> guard(m_idLock);
  m_id = id;
}
