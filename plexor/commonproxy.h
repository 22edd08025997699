// CCommonProxy: the client end of a request/response link to one TCP server,
// as the host sees it (ICommonProxy, and its IAsyncAccess through GetAccess).
// The work is done by its link (CProxyLink), which the transport and the
// reconnect runner call and hold; the link never holds the proxy.
//
// Releasing the proxy's last reference closes it, also while it is open or
// connected: the runner stops, the connection is closed (its pending
// requests end with OnStatus -1), and the link, the host's callback with it,
// goes as soon as the transport has let go of the connection.
#pragma once

#include "plexor/proxylink.h"
#include "shared/iplexor.h"
#include "shared/qkptr.h"

class CCommonProxy : public ICommonProxy, public IAsyncAccess {
 public:
  QK_CLASS(CCommonProxy)
  QK_COUNTED_ACROSS_INTERFACES

  CCommonProxy();
  virtual ~CCommonProxy();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // ICommonProxy
  HRESULT GetAccess(IAsyncAccess** out) override;
  HRESULT SetEndPoint(const ModeEndPoint* endPoint) override { return m_link->SetEndPoint(endPoint); }
  HRESULT Open() override { return m_link->Open(); }
  HRESULT Close() override { return m_link->Close(); }
  HRESULT IsOpened(bool* out) override { return m_link->IsOpened(out); }
  HRESULT IsReady(bool* out) override { return m_link->IsReady(out); }
  HRESULT GetProperties(IStringDictionary** out) override { return m_link->GetProperties(out); }
  HRESULT GetFlatProperties(IStringDictionary** out) override { return m_link->GetFlatProperties(out); }
  HRESULT SetRequestTimeout(uint32_t ms) override { return m_link->SetRequestTimeout(ms); }

  // IAsyncAccess (GetVersion: E_UNEXPECTED, the version pair comes from the
  // callback; the peer records are not used)
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override;
  HRESULT SetCallback(IAsyncAccessCallback* callback) override { return m_link->SetCallback(callback); }
  HRESULT CreateMessage(const PeerInfo*, IMessage** out) override { return m_link->CreateMessage(out); }
  HRESULT CreateReply(const PeerInfo*, IMessage* request, IMessage** reply) override {
    return m_link->CreateReply(request, reply);
  }
  HRESULT SendRequest(const PeerInfo*, IMessage* request) override { return m_link->SendRequest(request); }

 private:
  const CQKPtr<CProxyLink> m_link;
};
