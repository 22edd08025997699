/*
 * Reads out a header id and data object fixed at construction. The getters check the out pointer
 * before writing, and need no lock because neither field changes afterwards.
 */
#include "tessory/mediaheader.h"

#include "shared/pooled.h"

HRESULT CMediaHeader::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IMediaHeader>(this, iid, out);
}

HRESULT CMediaHeader::GetHeaderId(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = m_headerId;
  return S_OK;
}

HRESULT CMediaHeader::GetData(IQKUnknown** out) {
  // The temporary takes a reference of its own, and Detach passes it to the caller.
  if (out == nullptr) return E_INVALIDARG;
  *out = CQKPtr<IQKUnknown>(m_data).Detach();
  return S_OK;
}

HRESULT CreateMediaHeader(uint32_t headerId, IQKUnknown* data, IMediaHeader** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CMediaHeader>(headerId, data).Detach();
  return S_OK;
}
