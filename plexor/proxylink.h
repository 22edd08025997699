// CProxyLink: everything of a common proxy that the transport and the
// reconnect runner call. It keeps at most one transport connection and
// reconnects on its own: one attempt at Open, then a runner calls TryConnect
// once a second and connects whenever no connection is kept and a callback
// is set. Replies and failures of the requests sent through the proxy go to
// the callback.
//
// Threads: the host's (through CCommonProxy), the runner's (TryConnect) and
// the transport's workers (ICommEvent, IResponseSink2). The callback has its
// own lock; the connection, the connect in progress and the ready flag share
// another. No call leaves the object with a lock held.
//
// A connection's events may come before Connect has returned it: they are
// noted for the connect in progress and applied when it returns, so a fast
// connect is never refused as a stranger.
//
// The transport holds the link (as the connection's event sink and as the
// response sink of each pending request); the link never holds the proxy
// the host sees, so the host's last release of the proxy closes the link
// (Shutdown) and the link goes once the transport has let go of it too.
#pragma once

#include <atomic>
#include <mutex>

#include "shared/iconnecter.h"
#include "shared/iplexor.h"
#include "shared/qkptr.h"
#include "tessory/common/timerrunner.h"

class CProxyLink : public ICommEvent, public IResponseSink2 {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  static constexpr uint32_t kDefaultRequestTimeoutMs = 30000;
  static constexpr DWORD kReconnectIntervalMs = 1000;

  CProxyLink();
  virtual ~CProxyLink();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // What CCommonProxy passes on (ICommonProxy and IAsyncAccess).
  HRESULT SetEndPoint(const ModeEndPoint* endPoint);
  HRESULT Open();
  HRESULT Close();
  HRESULT IsOpened(bool* out);
  HRESULT IsReady(bool* out);
  HRESULT GetProperties(IStringDictionary** out);
  HRESULT GetFlatProperties(IStringDictionary** out);
  HRESULT SetRequestTimeout(uint32_t ms);
  HRESULT SetCallback(IAsyncAccessCallback* callback);
  HRESULT CreateMessage(IMessage** out);
  HRESULT CreateReply(IMessage* request, IMessage** reply);
  HRESULT SendRequest(IMessage* request);

  // The host let go of the proxy: closed (runner stopped and joined, the
  // connection closed). The callback stays until the link goes, so the
  // requests the close aborts still end with OnStatus.
  void Shutdown();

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
  uint32_t m_closes = 0;                 // Close calls so far
  EarlyEvent m_earlyEvent = EarlyEvent::None;
};
