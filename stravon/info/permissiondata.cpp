/*
 * Holds a name, a fixed array of four 32-bit values and a reference to a buffer, and creates and
 * clones objects made of them. The name and values are copied in and out, but the buffer is passed
 * by reference. Clone runs the same setters on a new object, so the copy follows the same rules.
 */
#include "stravon/info/permissiondata.h"

#include <cstring>

#include "shared/pooled.h"

HRESULT CPermissionData::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IPermissionData>(this, iid, out);
}

HRESULT CPermissionData::SetName(const wchar_t* name) {
  m_name = name != nullptr ? name : L"";
  return S_OK;
}

HRESULT CPermissionData::GetName(const wchar_t** out) {
  if (out == nullptr) return E_POINTER;
  *out = m_name.c_str();
  return S_OK;
}

HRESULT CPermissionData::SetValues(const uint32_t* values) {
  if (values == nullptr) return E_POINTER;
  // The pointer carries no length: the caller must supply kValueCount values, 4 times 4 or 16
  // bytes.
  std::memcpy(m_values, values, sizeof m_values);
  return S_OK;
}

HRESULT CPermissionData::GetValues(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  // Writes all four values, so the caller's array needs room for them.
  std::memcpy(out, m_values, sizeof m_values);
  return S_OK;
}

HRESULT CPermissionData::SetBuffer(IBuffer* buffer) {
  m_buffer = CQKPtr<IBuffer>(buffer);
  return S_OK;
}

HRESULT CPermissionData::GetBuffer(IBuffer** out) {
  if (out == nullptr) return E_POINTER;
  *out = CQKPtr<IBuffer>(m_buffer).Detach();
  return S_OK;
}

// The buffer object itself is shared with the copy.
HRESULT CPermissionData::Clone(IPermissionData** out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<CPermissionData> copy = CreatePooled<CPermissionData>();
  HRESULT hr;
  if (FAILED(hr = copy->SetName(m_name.c_str()))) return hr;
  if (FAILED(hr = copy->SetValues(m_values))) return hr;
  if (FAILED(hr = copy->SetBuffer(m_buffer.Get()))) return hr;
  *out = copy.Detach();
  return S_OK;
}

HRESULT CreatePermissionData(IPermissionData** out) {
  if (out == nullptr) return E_POINTER;
  *out = CreatePooled<CPermissionData>().Detach();
  return S_OK;
}
