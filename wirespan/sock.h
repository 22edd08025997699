// CSock: one TCP connection on the completion port. It opens its socket,
// connects outward without blocking (a check every 20 ms, at most 3000 ms),
// keeps exactly one receive outstanding, sends whole messages within a send
// window, posts closes and time-outs to the completion port, and turns
// socket events into control messages for the connection's processor.
//
// Its socket skips the completion port for operations that complete at once
// (FILE_SKIP_COMPLETION_PORT_ON_SUCCESS): a send that went out at once is
// counted sent right away, and a receive that the worker posts while
// handling a receive and that completes at once (the bytes were already
// there) is handled in the same loop, up to kInlineReceives in a row before
// it goes through the port like the others. A receive posted from elsewhere
// that completes at once is queued to the port by hand, so its completion
// is always handled on a worker.
//
// While a worker runs that loop, the connection's sends wait in order in the
// sock and go out together, in one call, when the loop ends (or once
// kGatherMessages are waiting): the answers to a burst of requests cost one
// system call. A send from another thread meanwhile joins the same list, so
// the order of sends is kept.
//
// What waits to be sent (in the gathered list or in a send the system has
// not finished) is charged to the process's send budget (CSendBudget) in the
// memory it pins, and given back when it went out or was dropped. A send the
// budget refuses fails with WIRE_OVER_BUDGET, and so does every later one
// until some of the backlog has gone out (a request queued behind answers
// the peer never reads would only wait for its time-out); a sock that holds
// more than its share and has not drained for a while says so
// (ISendBacklog) and its connection closes it.
//
// Locking: the socket layer's lock guards the handle, the counters, the end
// points, the links and the receive context. Nothing outside the socket is
// called while it is held (no processor, message factory or connection);
// events are delivered after it is left, on references taken under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "shared/qkptr.h"
#include "wirespan/iprocessor.h"
#include "wirespan/isock.h"
#include "wirespan/itimersink.h"
#include "wirespan/managedpart.h"
#include "wirespan/opcontext.h"
#include "wirespan/socketlayer.h"

class CSock : public ISock, public ISockControl, public ISendBacklog, public ITimerSink, public CManagedPart {
 public:
  QK_MANAGED_COUNT

  CSock();
  ~CSock() override;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // ISock
  HRESULT SetProcessor(IProcessor* processor) override;
  HRESULT GetProcessor(IProcessor** out) override;
  HRESULT Connect(const IpEndPoint& target) override;
  HRESULT Close() override;
  HRESULT GetHandle(uintptr_t* out) override;
  HRESULT Send(IMessage* msg) override;
  HRESULT Receive(IMessage* msg) override;
  HRESULT GetDirection(int32_t* out) override;
  HRESULT GetState(int32_t* out) override;
  HRESULT GetLocalEndPoint(IpEndPoint* out) override;
  HRESULT GetPeerEndPoint(IpEndPoint* out) override;
  HRESULT GetTargetEndPoint(IpEndPoint* out) override;
  HRESULT SetMessageFactory(IManager* factory) override;

  // ISendBacklog
  uint64_t GetUnsentBytes() override;
  bool IsSendStalled(uint32_t now) override;

  // ITimerSink: timer 4 posts a connect check. Always -1, so the timer
  // message is not repeated by itself.
  HRESULT OnTimer(uint32_t timerId) override;

  // IManaged hooks: a fresh socket on hand-out, a quiet close and dropped
  // links on return.
  HRESULT OnReuse() override { return Open(); }
  HRESULT OnRecycle() override { return Detach(); }
  HRESULT OnBroadcast(int32_t, int32_t) override { return S_OK; }

  // A fresh socket (state 1) associated with the completion port; the end
  // points, counters and direction cleared.
  HRESULT Open();
  // Closes the socket without notification and drops the receive message,
  // the processor and the message factory.
  HRESULT Detach();
  void SetDirection(int32_t direction);
  void SetTarget(const IpEndPoint& target);
  // Marks the socket as waiting in an accept (state 2).
  void SetAccepting();

  // Control message (kind 1) dispatched to the processor; its result.
  HRESULT SendControl(uint16_t code, const void* body, uint32_t length) override;
  HRESULT CreateControlMessage(IMessage** out, uint16_t code, const void* body, uint32_t length, uint8_t kind) override;
  // A finalized reply to `request`: its 28 header bytes, status 0, reply
  // flag 1, `body` appended.
  HRESULT CreateReply(IMessage** out, IMessage* request, const void* body, uint32_t length) override;
  // Posts a close (op 32). S_OK without a socket; E_FAIL when the port
  // refused (the socket is then closed at once).
  HRESULT PostClose() override;
  // Dispatches the 20 ms connect-poll timer message to the processor.
  HRESULT StartConnectPoll();
  // Posts a time-out completion (op 256) for `sink`. S_OK when posted;
  // S_FALSE when it could not be (no socket, no port): the caller then
  // completes the time-out itself.
  HRESULT PostTimeout(IResponseSink2* sink, IComm* comm, uint32_t sequence) override;

  // Receives completed at once and handled in one loop before the next goes
  // through the port (other connections get their turn).
  static constexpr int kInlineReceives = 64;
  // Sends gathered during the loop are written at the latest at this many.
  static constexpr size_t kGatherMessages = 64;

  // Completions, on an I/O worker.
  void OnReceiveCompleted(COpContext* ctx, bool failed, uint32_t bytes);
  void OnSendCompleted(COpContext* ctx, bool failed, uint32_t bytes);
  void OnConnectCheck(COpContext* ctx, bool failed);
  // The accept finished: the state and both addresses from the accept
  // buffer of `ctx`. False when it failed.
  bool OnAcceptCompleted(bool failed, COpContext* ctx);

  int32_t SocketState() const { return m_socket.State(); }
  uint32_t QueuedBytes();
  uint32_t SentBytes();
  // Writes the sends gathered during a receive loop in one call; without
  // `keepGathering` the gathering ends (after the write, so a send
  // meanwhile still joins it).
  void FlushGathered(bool keepGathering);

 private:
  enum class Posted { Pending, Completed, Failed };
  // Posts the one receive for the current message (`msg` replaces it unless
  // null). Completed: the bytes (*bytes) are in and no packet comes; with
  // `handleHere` the receive is over (the caller handles the bytes), else it
  // still counts as posted, its context holding the sock, for the caller to
  // queue; *current (optional) gets the message receiving. Failed: *hr says
  // why; the connection is to be closed when *closeAfter.
  Posted PostReceive(IMessage* msg, bool handleHere, uint32_t* bytes, HRESULT* hr, bool* closeAfter,
                     CQKPtr<IMessage>* current = nullptr);
  // Writes the gathered sends under the held lock (the pause between
  // attempts leaves it). *done: a context for the caller to free after the
  // lock. True when the connection is to be closed.
  bool WriteGatheredLocked(std::unique_lock<std::recursive_mutex>& guard, COpContext** done);
  // Charges `bytes` more to the send budget for this sock; false when the
  // budget refuses. The caller holds the lock.
  bool ChargeLocked(uint64_t bytes);
  // Gives `bytes` of what this sock holds back; `wentOut` when they were
  // sent (the backlog drained). The caller holds the lock.
  void ReleaseLocked(uint64_t bytes, bool wentOut);
  // The outcome of a connect: connected (error 0) or failed.
  void ConnectEvent(bool failed);
  // Drops the reference held while a connect is in progress (once).
  void DropConnectHold();
  CQKPtr<IProcessor> Processor();
  CQKPtr<IManager> Factory();
  HRESULT NewMessage(CQKPtr<IMessage>* out);
  // The pause between send attempts, on the process tick.
  static void PauseBetweenAttempts();

  CSocket m_socket;
  // Guarded by the socket layer's lock.
  CQKPtr<IProcessor> m_processor;
  CQKPtr<IManager> m_factory;
  COpContext* m_receive;  // reused for every receive; its sock is set while posted
  bool m_receivePosted = false;
  bool m_skipOnSuccess = false;  // set on the socket
  bool m_gathering = false;       // the receive loop runs: sends wait in m_out
  std::vector<CQKPtr<IMessage>> m_out;
  uint64_t m_outCharged = 0;  // the budget charged for m_out
  uint64_t m_held = 0;        // charged for m_out and the sends the system has not finished
  uint32_t m_drainTick = 0;   // the last time some of it went out (or it began to hold)
  bool m_budgetRefused = false;  // the budget refused a send and nothing went out since
  CQKPtr<IMessage> m_receiveMessage;
  uint32_t m_queued = 0;
  uint32_t m_sent = 0;
  uint16_t m_overWindow = 0;
  uint32_t m_connectStart = 0;
  int32_t m_direction = DIRECTION_CONNECTED;
  IpEndPoint m_local{0, 0};
  IpEndPoint m_peer{0, 0};
  IpEndPoint m_target{0, 0};
  CQKPtr<ISock> m_connectHold;  // this sock, while a connect is in progress
};
