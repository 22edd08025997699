/*
 * Stands between a transport and the caller's event sink, attaching a context object to each
 * connection before passing the event on. Both pointers are fixed at construction, so the
 * callbacks read them without a lock.
 */
#include "fabrion/commeventrelay.h"

#include "shared/pooled.h"

HRESULT CCommEventRelay::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommEvent>(this, iid, out);
}

HRESULT CCommEventRelay::OnAttached(IComm* comm) {
  if (comm == nullptr) return E_POINTER;
  // Runs even with a null context or no sink. On failure the caller's sink never hears of the
  // connection.
  HRESULT hr = comm->SetContext(m_context.Get());
  if (FAILED(hr)) return hr;
  if (m_events) {
    hr = m_events->OnAttached(comm);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CCommEventRelay::OnDetached(IComm* comm, int32_t reason) {
  if (m_events) {
    const HRESULT hr = m_events->OnDetached(comm, reason);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CreateCommEventRelay(ICommEvent* events, IQKUnknown* context, ICommEvent** out) {
  if (out == nullptr) return E_POINTER;
  try {
    return CreatePooledAndQuery<CCommEventRelay>(ICommEvent::Iid(), reinterpret_cast<void**>(out), events, context);
  } catch (const std::bad_alloc&) {
    // Allocation failure is turned into a result code, so that it does not leave as an exception.
    return E_OUTOFMEMORY;
  }
}
