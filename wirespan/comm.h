// CComm: one TCP connection as a request/response channel. It stamps and
// sends messages, remembers every request sent with a response sink by its
// sequence until its reply, rejection, time-out, cancel or the close ends it,
// offers incoming requests to its request sinks (answering by itself when a
// request's version is refused or nobody handles it), keeps two idle limits
// and sends keep-alives on accepted connections.
//
// Locking: the connection's lock guards the pending map, the request-sink
// list and the closed mark; the link lock guards the transport and the
// context. No sink, socket or client is called while either is held: the
// state is moved or copied out first. Every pending request ends exactly
// once: an entry leaves the map under the lock, and whoever takes it out
// calls its sink; a reply being handed to its sink keeps its entry busy, so
// that an expiry or the close meanwhile leave it to the reply's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "shared/icomm.h"
#include "shared/qkptr.h"
#include "wirespan/iprocessor.h"
#include "wirespan/isock.h"
#include "wirespan/managedpart.h"
#include "wirespan/objectmanager.h"

class CComm : public IComm, public ICommLink, public CManagedPart {
 public:
  QK_MANAGED_COUNT

  static constexpr uint32_t kDefaultIdleB = 300000;
  static constexpr int32_t kReservedValue = 10000;

  CComm() = default;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // IComm
  HRESULT SetContext(IQKUnknown* obj) override;
  HRESULT GetContext(IQKUnknown** out) override;
  HRESULT GetDirection(int32_t* direction) override;
  HRESULT GetState(int32_t* state) override;
  bool IsConnected() override;
  HRESULT GetLocalEndPoint(IpEndPoint* out) override;
  HRESULT GetPeerEndPoint(IpEndPoint* out) override;
  HRESULT GetTargetEndPoint(IpEndPoint* out) override;
  // E_FAIL (nothing recorded, nothing sent) without transport or once the
  // connection has closed, and for a sequence still pending whose reply is
  // being handed to its sink.
  HRESULT SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) override;
  HRESULT CancelRequest(uint32_t sequence) override;
  HRESULT Send(IMessage* msg) override;
  HRESULT AddRequestSink(IRequestionSink2* sink) override;
  HRESULT RemoveRequestSink(IRequestionSink2* sink) override;
  HRESULT Close() override;
  HRESULT GetReservedValue(int32_t* value) override;
  HRESULT HasPendingRequests(bool* pending) override;
  HRESULT SetIdleTimeout(uint32_t ms) override;

  // ICommLink
  HRESULT SetTransport(ISock* sock) override;
  HRESULT SetVersionPair(uint16_t version, uint16_t minVersion) override;
  HRESULT OnMessage(IMessage* msg) override;

  // IManaged hooks
  HRESULT OnReuse() override { return Reset(); }
  HRESULT OnRecycle() override { return Clear(); }
  HRESULT OnBroadcast(int32_t a, int32_t b) override { return OnTimer(static_cast<uint32_t>(a), b); }

  // Handed out again: no transport, idle limit A off, idle limit B 300000
  // ms, no activity yet, open.
  HRESULT Reset();
  // Back to the manager: context, transport, sinks and pending requests
  // dropped (sinks not called), limits off, version pair 0/0.
  HRESULT Clear();
  // Timer 1: request expiry and a stalled send backlog; timer 2: idle
  // limits and keep-alive.
  HRESULT OnTimer(uint32_t timerId, int32_t extra);

  size_t PendingCount();
  uint32_t IdleLimitB() const { return m_idleB.load(); }

 private:
  struct Pending {
    CQKPtr<IResponseSink2> sink;
    uint32_t start = 0;
    uint32_t timeout = 0;  // ms, 0 = never
    bool busy = false;     // its reply is being handed to the sink
    bool aborted = false;  // the connection closed meanwhile
    bool cancelled = false;  // cancelled meanwhile: no further call
  };

  HRESULT OnReply(IMessage* msg);
  HRESULT OnRequest(IMessage* msg);
  // Answers a request with `status` and tells the sinks; the last result.
  using SinkList = std::vector<CQKPtr<IRequestionSink2>>;
  // The request sinks as one shared, unchanging list (null for none): a
  // change makes a new list, so a request takes its snapshot with one
  // reference instead of a copy.
  using SharedSinks = std::shared_ptr<const SinkList>;
  HRESULT Refuse(IMessage* request, uint32_t sequence, uint8_t status, const SharedSinks& sinks);
  void AbortAll();
  void Expire();
  // Closes the connection when its socket's backlog stalled over its share
  // of the send budget (ISendBacklog).
  void CheckSendStall();
  void CheckIdle();
  HRESULT Stamp(IMessage* msg);
  void Touch(bool data);

  CQKPtr<ISock> Transport();
  CQKPtr<ISockControl> Control();

  std::mutex m_lock;
  std::map<uint32_t, Pending> m_pending;
  SharedSinks m_sinks;  // front is offered first
  bool m_closed = false;

  std::mutex m_linkLock;
  CQKPtr<ISock> m_transport;
  CQKPtr<ISockControl> m_control;
  CQKPtr<IQKUnknown> m_context;

  // Read by timer threads and the worker.
  std::atomic<uint32_t> m_idleA{0}, m_tickA{0};
  std::atomic<uint32_t> m_idleB{0}, m_tickB{0};
  std::atomic<uint32_t> m_versionPair{0};  // version in the low half, minVersion in the high
};

// Each connecter's connections are pooled by their own manager.
using CCommManager = CObjectManagerFor<CComm, 100>;
