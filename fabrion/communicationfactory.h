// CCommunicationFactory: opens TCP connections and listening entries through
// the transport's connecter and hangs the caller's context object on every
// connection it makes.
//
// The context reaches a connection before the caller's event sink hears of
// it: accepted connections and, when the caller gave an event sink, outgoing
// ones get it from a CCommEventRelay standing in for that sink; an outgoing
// connection gets it once more when Connect returns.
#pragma once

#include <mutex>

#include "shared/icommunicationcenter.h"
#include "shared/iconnecter.h"
#include "shared/qkptr.h"

class CCommunicationFactory : public ICommunicationFactory {
 public:
  QK_CLASS(CCommunicationFactory)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // E_UNEXPECTED without a connecter; else the connecter's error, or
  // SetContext's (the connection is then closed and released).
  HRESULT Connect(const IpEndPoint& target, ICommEvent* events, IQKUnknown* context, IComm** comm,
                  uint16_t version, uint16_t minVersion) override;
  // E_UNEXPECTED without a connecter; else the connecter's result. The
  // listener keeps the relay.
  HRESULT Listen(const IpEndPoint& entry, ICommEvent* events, IQKUnknown* context, IpEndPoint* bound,
                 uint16_t version, uint16_t minVersion) override;
  HRESULT StopListen(const IpEndPoint& entry) override;
  HRESULT Close() override;

  // The connecter used from now on (reference added, the previous released).
  HRESULT SetConnecter(IConnecter* connecter);

 protected:
  CCommunicationFactory() = default;
  virtual ~CCommunicationFactory() = default;

 private:
  CQKPtr<IConnecter> Connecter();

  std::mutex m_lock;
  CQKPtr<IConnecter> m_connecter;
};

// A new factory bound to `connecter`.
HRESULT CreateCommunicationFactory(IConnecter* connecter, ICommunicationFactory** out);
