/*
 * Builds program items from a title, a start and an end, and derives the length on request. The
 * stored end may be the kOpenEnd marker, which GetEnd and GetLength resolve so that it does not
 * reach the caller.
 */
#include "stravon/info/programitem.h"

#include "shared/pooled.h"

HRESULT CProgramItem::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IProgramItem>(this, iid, out);
}

HRESULT CProgramItem::GetTitle(const wchar_t** out) {
  if (out == nullptr) return E_POINTER;
  *out = m_title.c_str();
  return S_OK;
}

HRESULT CProgramItem::GetStart(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_start;
  return S_OK;
}

HRESULT CProgramItem::GetEnd(uint32_t* out) {
  // An open end is reported as the start: 100 with kOpenEnd gives 100, which agrees with a length
  // of 0.
  if (out == nullptr) return E_POINTER;
  *out = m_end == kOpenEnd ? m_start : m_end;
  return S_OK;
}

// An end before the start (a server's mistake) gives 0, not the wrapped
// difference.
HRESULT CProgramItem::GetLength(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = (m_end == kOpenEnd || m_end < m_start) ? 0 : m_end - m_start;
  return S_OK;
}

HRESULT CreateProgramItem(const wchar_t* title, uint32_t start, uint32_t end, IProgramItem** out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<CProgramItem> item = CreatePooled<CProgramItem>();
  item->SetTitle(title);
  item->SetStart(start);
  item->SetEnd(end);
  *out = item.Detach();
  return S_OK;
}
