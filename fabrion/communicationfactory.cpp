/*
 * Makes connections and listening entries through a replaceable connecter, seeing to it that each
 * connection gets the caller's context. Each operation takes its own reference to the current
 * connecter under the lock and works without the lock from there. A connecter swapped in during a
 * call therefore affects later calls only.
 */
#include "fabrion/communicationfactory.h"

#include <utility>

#include "fabrion/commeventrelay.h"
#include "shared/pooled.h"

HRESULT CCommunicationFactory::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommunicationFactory>(this, iid, out);
}

HRESULT CCommunicationFactory::SetConnecter(IConnecter* connecter) {
  CQKPtr<IConnecter> previous;  // released after the lock
  std::lock_guard<std::mutex> hold(m_lock);
  previous = std::exchange(m_connecter, CQKPtr<IConnecter>(connecter));
  return S_OK;
}

CQKPtr<IConnecter> CCommunicationFactory::Connecter() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_connecter;
}

HRESULT CCommunicationFactory::Connect(const IpEndPoint& target, ICommEvent* events, IQKUnknown* context,
                                       IComm** comm, uint16_t version, uint16_t minVersion) {
  if (comm == nullptr) return E_POINTER;
  *comm = nullptr;
  CQKPtr<IConnecter> connecter = Connecter();
  if (!connecter) return E_UNEXPECTED;
  // The connect may complete on an I/O worker before Connect returns here:
  // the relay sets the context ahead of the caller's OnAttached.
  CQKPtr<ICommEvent> sink;
  // Without a sink there is no event to get ahead of, so no relay is made and the SetContext after
  // the connect is enough.
  if (events != nullptr) {
    const HRESULT hr = CreateCommEventRelay(events, context, sink.Put());
    if (FAILED(hr)) return hr;
  }
  CQKPtr<IComm> made;
  HRESULT hr = connecter->Connect(target, sink.Get(), made.Put(), version, minVersion);
  if (FAILED(hr)) {
    // A failing connecter may still have handed back a connection; it is closed before the
    // reference goes.
    if (made) made->Close();
    return hr;
  }
  if (!made) return E_UNEXPECTED;
  // The only place the context is set when no sink was given; with a sink it repeats what the
  // relay does.
  hr = made->SetContext(context);
  if (FAILED(hr)) {
    made->Close();
    return hr;
  }
  *comm = made.Detach();
  return S_OK;
}

HRESULT CCommunicationFactory::Listen(const IpEndPoint& entry, ICommEvent* events, IQKUnknown* context,
                                      IpEndPoint* bound, uint16_t version, uint16_t minVersion) {
  CQKPtr<IConnecter> connecter = Connecter();
  if (!connecter) return E_UNEXPECTED;
  CQKPtr<ICommEvent> relay;
  // Made even when `events` is null, unlike in Connect: accepted connections are not returned to
  // this method, so the relay is its only way to give them the context.
  HRESULT hr = CreateCommEventRelay(events, context, relay.Put());
  if (FAILED(hr)) return hr;
  IpEndPoint chosen{0xFFFFFFFFu, 0xFFFF};
  hr = connecter->Listen(entry, relay.Get(), &chosen, version, minVersion);
  if (FAILED(hr)) return hr;
  // Written on success only; after an error the caller's value is unchanged.
  if (bound != nullptr) *bound = chosen;
  return S_OK;  // the listener holds the relay now
}

HRESULT CCommunicationFactory::StopListen(const IpEndPoint& entry) {
  CQKPtr<IConnecter> connecter = Connecter();
  if (!connecter) return E_UNEXPECTED;
  return connecter->StopListen(entry);
}

HRESULT CCommunicationFactory::Close() { return S_OK; }

HRESULT CreateCommunicationFactory(IConnecter* connecter, ICommunicationFactory** out) {
  if (out == nullptr) return E_POINTER;
  try {
    CQKPtr<CCommunicationFactory> factory = CreatePooled<CCommunicationFactory>();
    // The result needs no check, as SetConnecter returns only S_OK. A null connecter is accepted
    // too; Connect, Listen and StopListen then give E_UNEXPECTED until one is set.
    factory->SetConnecter(connecter);
    // QueryInterface provides the caller's reference; the local one ends with this scope, which
    // also frees the factory if the query fails.
    return factory->QueryInterface(ICommunicationFactory::Iid(), reinterpret_cast<void**>(out));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
