// CCommonProxy: the client end of a request/response link to one TCP server.
//
// It keeps at most one transport connection and reconnects on its own: one
// attempt at Open, then a runner calls TryConnect once a second and connects
// whenever no connection is kept and a callback is set. Replies and failures
// of the requests sent through its IAsyncAccess go to the callback.
//
// Threads: the host's (ICommonProxy, IAsyncAccess), the runner's
// (TryConnect) and the transport's workers (ICommEvent, IResponseSink2). The
// callback has its own lock; the connection, the connect in progress and the
// ready flag share another. No call leaves the object with a lock held.
//
// A connection's events may come before Connect has returned it: they are
// noted for the connect in progress and applied when it returns, so a fast
// connect is never refused as a stranger.
//
// The transport holds the proxy while it has a connection: the host closes
// the proxy before releasing it (the destructor closes as well).
#pragma once

#include <atomic>
#include <mutex>

#include "shared/iconnecter.h"
#include "shared/iplexor.h"
#include "shared/qkptr.h"
#include "tessory/common/timerrunner.h"

class CCommonProxy : public ICommonProxy, public IAsyncAccess, public ICommEvent, public IResponseSink2 {
 public:
  QK_CLASS(CCommonProxy)
  QK_COUNTED_ACROSS_INTERFACES

  static constexpr uint32_t kDefaultRequestTimeoutMs = 30000;
  static constexpr DWORD kReconnectIntervalMs = 1000;

  CCommonProxy();
  virtual ~CCommonProxy();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // ICommonProxy
  HRESULT GetAccess(IAsyncAccess** out) override;
  HRESULT SetEndPoint(const ModeEndPoint* endPoint) override;
  HRESULT Open() override;
  HRESULT Close() override;
  HRESULT IsOpened(bool* out) override;
  HRESULT IsReady(bool* out) override;
  HRESULT GetProperties(IStringDictionary** out) override;
  HRESULT GetFlatProperties(IStringDictionary** out) override;
  HRESULT SetRequestTimeout(uint32_t ms) override;

  // IAsyncAccess
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override;
  HRESULT SetCallback(IAsyncAccessCallback* callback) override;
  HRESULT CreateMessage(const PeerInfo* peer, IMessage** out) override;
  HRESULT CreateReply(const PeerInfo* peer, IMessage* request, IMessage** reply) override;
  HRESULT SendRequest(const PeerInfo* peer, IMessage* request) override;

  // ICommEvent
  HRESULT OnAttached(IComm* comm) override;
  HRESULT OnDetached(IComm* comm, int32_t reason) override;

  // IResponseSink2
  HRESULT OnResponse(IComm* comm, IMessage* reply, bool* keepPending) override;
  HRESULT OnRejected(IComm* comm, uint32_t sequence, int32_t reason) override;
  HRESULT OnTimeout(IComm* comm, uint32_t sequence) override;
  HRESULT OnAborted(IComm* comm, uint32_t sequence, int32_t reason) override;

  // The runner's function: one connect attempt when none is kept.
  void TryConnect();

 private:
  // What a connection's events said before its Connect returned.
  enum class EarlyEvent { None, Attached, Detached };

  CQKPtr<IAsyncAccessCallback> Callback();
  CQKPtr<IComm> Connection();
  HRESULT Status(IComm* comm, uint32_t sequence, int32_t status);

  std::mutex m_callbackLock;
  CQKPtr<IAsyncAccessCallback> m_callback;

  ModeEndPoint m_endPoint;
  IpEndPoint m_target = kNullIpEndPoint;  // taken from the end point by Open
  std::atomic<uint32_t> m_requestTimeout{kDefaultRequestTimeoutMs};
  CTimerRunner m_runner{true};

  std::mutex m_commLock;
  CQKPtr<IComm> m_comm;
  bool m_ready = false;
  bool m_connecting = false;             // a Connect call is under way
  IComm* m_earlyComm = nullptr;          // compared only, never called
  EarlyEvent m_earlyEvent = EarlyEvent::None;
};
