/*
 * Creates the pooled link that does the proxy's work and hands out the proxy itself as
 * IAsyncAccess, with a reference added for the caller.
 */
#include "plexor/commonproxy.h"

#include "shared/pooled.h"

CCommonProxy::CCommonProxy() : m_link(CreatePooled<CProxyLink>()) {}

// Shut down explicitly, since others may still hold the link after this reference goes.
CCommonProxy::~CCommonProxy() { m_link->Shutdown(); }

HRESULT CCommonProxy::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommonProxy>(this, iid, out);
}

HRESULT CCommonProxy::GetAccess(IAsyncAccess** out) {
  if (out == nullptr) return E_INVALIDARG;
  AddRef();
  *out = static_cast<IAsyncAccess*>(this);
  return S_OK;
}

HRESULT CCommonProxy::GetVersion(uint16_t*, uint16_t*) { return E_UNEXPECTED; }
