// CRequestComm: the connection the kernel talks to a server through, an IComm
// that exists before any TCP connection does.
//
// Requests are queued; on its tick (a class-1 time piece of the thread body)
// it opens a transport connection through a communication center when
// something is queued, sends the queued requests in sequence order once that
// connection is up, and keeps each until its reply, rejection or time-out
// (at most 120000 ms, counted from SendRequest). A connect that does not
// finish within 30000 ms, or a connection that breaks while requests wait,
// rejects everything with -1; after nine consecutive idle calls the
// connection is closed again.
//
// Locking: a small lock of its own guards both request maps, the connection
// and the state; client sinks, the connection and the center are always
// called outside it. A request's sink ends it exactly once: an entry leaves
// its map under the lock and whoever takes it out calls the sink; while a
// reply is with the sink the entry is marked busy, so an expiry leaves it
// alone and a failure meanwhile is left to the reply's end, which looks the
// entry up again (by sequence and serial) before it erases it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "shared/icomm.h"
#include "shared/icommunicationcenter.h"
#include "shared/ithreadbody.h"
#include "shared/qkptr.h"

class CRequestComm : public IComm, public IResponseSink2, public ITimePiece {
 public:
  QK_CLASS(CRequestComm)
  QK_COUNTED_ACROSS_INTERFACES

  static constexpr uint32_t kMaxTimeoutMs = 120000;
  static constexpr uint32_t kConnectLimitMs = 30000;
  static constexpr uint32_t kIdleCallLimit = 8;  // the 9th idle call closes
  static constexpr uint32_t kDefaultIdleLimitMs = 300000;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Keeps the values; tells `events` (when given) OnAttached and returns its
  // error; then registers with `threadBody` (when given) as a class-1 piece.
  // E_UNEXPECTED when already initialised, E_INVALIDARG without a center.
  HRESULT Init(IThreadBody* threadBody, ICommunicationCenter* center, int32_t connectionType,
               const IpEndPoint& target, ICommEvent* events, IQKUnknown* context, uint16_t version,
               uint16_t minVersion);

  // IComm
  HRESULT SetContext(IQKUnknown* obj) override;  // S_FALSE, nothing kept
  HRESULT GetContext(IQKUnknown** out) override;  // null, S_FALSE
  HRESULT GetDirection(int32_t* direction) override;  // 0
  HRESULT GetState(int32_t* state) override;  // 1 open, 2 closed
  bool IsConnected() override;  // always true
  // Read once from the transport connection and cached: S_FALSE;
  // E_UNEXPECTED while nothing is cached and no connection is held.
  HRESULT GetLocalEndPoint(IpEndPoint* out) override;
  HRESULT GetPeerEndPoint(IpEndPoint* out) override;
  HRESULT GetTargetEndPoint(IpEndPoint* out) override;
  // Queues the request under the message's sequence with the time-out
  // clamped to 120000 ms. E_UNEXPECTED once closed and for a sequence
  // already queued or pending.
  HRESULT SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) override;
  // The request leaves without a call of its sink; S_OK.
  HRESULT CancelRequest(uint32_t sequence) override;
  HRESULT Send(IMessage* msg) override;  // E_UNEXPECTED
  HRESULT AddRequestSink(IRequestionSink2* sink) override;  // E_UNEXPECTED
  HRESULT RemoveRequestSink(IRequestionSink2* sink) override;  // E_UNEXPECTED
  // Leaves the thread body, aborts every request (-1), closes the
  // connection and tells the events OnDetached(0). Final.
  HRESULT Close() override;
  HRESULT GetReservedValue(int32_t* value) override;  // -1, E_NOTIMPL
  // True while a transport connection is held.
  HRESULT HasPendingRequests(bool* pending) override;
  // The idle limit given to transport connections opened from now on.
  HRESULT SetIdleTimeout(uint32_t ms) override;

  // IResponseSink2: what the transport connection reports.
  HRESULT OnResponse(IComm* comm, IMessage* reply, bool* keepPending) override;
  HRESULT OnRejected(IComm* comm, uint32_t sequence, int32_t reason) override;
  HRESULT OnTimeout(IComm* comm, uint32_t sequence) override;
  // Nothing: requests on a lost connection end at their time-out.
  HRESULT OnAborted(IComm* comm, uint32_t sequence, int32_t reason) override;

  // ITimePiece: poll the connection, count idle calls, expire. S_OK.
  int32_t OnTimePiece(uint32_t* hint) override;

  size_t QueuedCount();
  size_t PendingCount();
  uint32_t IdleCalls();

 protected:
  CRequestComm() = default;
  // No sink is called; a transport connection still held is closed (it can
  // hold no request of this object any more, or it would not end here).
  virtual ~CRequestComm();

 private:
  struct Pending {
    CQKPtr<IResponseSink2> sink;
    uint32_t start = 0;
    uint32_t timeout = 0;
    uint64_t serial = 0;
    bool busy = false;      // a reply is with the sink right now
    int32_t failing = 0;    // a failure came meanwhile: kFailRejected or kFailAborted
  };
  struct Queued {
    CQKPtr<IMessage> message;
    CQKPtr<IResponseSink2> sink;
    uint32_t start = 0;
    uint32_t timeout = 0;
    uint64_t serial = 0;
  };
  using Ended = std::vector<std::pair<uint32_t, CQKPtr<IResponseSink2>>>;
  static constexpr int32_t kFailRejected = 1;
  static constexpr int32_t kFailAborted = 2;

  bool IsOpenLocked() const { return m_center && !m_closed; }
  // Ends `sequence` with OnRejected(-1) or OnAborted(-1).
  void EndWith(int32_t failing, uint32_t sequence, IResponseSink2* sink);
  // Takes the pending entry out unless it is missing or busy.
  CQKPtr<IResponseSink2> TakePending(uint32_t sequence, bool* found);
  HRESULT GetCachedEndPoint(bool local, IpEndPoint* out);

  // The tick's three steps.
  void Poll(uint32_t now);
  void CountIdle();
  void Expire(uint32_t now);
  // Every request ends (aborted when closing, else rejected, reason -1);
  // the connection is closed and dropped; no connect is running.
  void FailAll(bool closing);

  std::mutex m_lock;
  std::map<uint32_t, Pending> m_pending;
  std::map<uint32_t, Queued> m_queued;
  CQKPtr<IComm> m_connection;
  bool m_connectStarted = false;
  uint32_t m_connectStart = 0;
  uint32_t m_idleCalls = 0;
  uint64_t m_nextSerial = 1;
  bool m_closed = false;
  IpEndPoint m_local{0xFFFFFFFFu, 0xFFFF};
  IpEndPoint m_peer{0xFFFFFFFFu, 0xFFFF};

  CQKPtr<IThreadBody> m_threadBody;
  CQKPtr<ICommunicationCenter> m_center;
  CQKPtr<ICommEvent> m_events;
  CQKPtr<IQKUnknown> m_context;
  int32_t m_type = -1;
  IpEndPoint m_target{0xFFFFFFFFu, 0xFFFF};
  uint16_t m_version = 0;
  uint16_t m_minVersion = 0;

  std::atomic<uint32_t> m_idleLimit{kDefaultIdleLimitMs};
};

// A new request-tracking connection, initialised; E_FAIL when its
// initialisation fails (nothing is left behind).
HRESULT CreateRequestComm(IThreadBody* threadBody, ICommunicationCenter* center, int32_t connectionType,
                          const IpEndPoint& target, ICommEvent* events, IQKUnknown* context, IComm** out,
                          uint16_t version, uint16_t minVersion);
