// CListener: one listening TCP entry. It keeps 20 accepts pending on the
// completion port, each with a fully linked connection (sock, processor,
// connection, first message), hands every accepted connection to its
// processor (which tells the event sink) and posts a replacement at once.
//
// Locking: the listener's lock guards only the pending list; accepted
// connections are announced and replacements posted after it is left.
//
// What Close promises. The processors of the listener's connections hold
// its attach gate (CAttachGate) as their event sink; the gate decides under
// a short lock of its own, at the moment the sink would be called, whether
// the sink is still told, and counts the OnAttached calls it let through
// that have not returned yet. Close shuts the gate (every later attach is
// refused, even of an accept whose completion was already queued or is
// being handled on another worker) and then:
// - called from any thread that is not inside an OnAttached of this
//   listener, waits until every OnAttached the gate let through has
//   returned: once Close has returned, no OnAttached of this entry starts or
//   runs. Its caller must therefore not hold anything (a lock, a thread the
//   sink waits for) that the sink's OnAttached needs;
// - called from inside an OnAttached of this listener (a sink closing the
//   listener while it is told of a connection), returns without waiting, so
//   it cannot wait for itself: OnAttached calls that passed the gate on
//   other workers before the shut may then still be running or about to
//   start.
// A connection the shut gate refused is closed, and its detach is not
// passed on either, since its attach never was.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "shared/icomm.h"
#include "shared/qkptr.h"
#include "wirespan/imanaged.h"
#include "wirespan/isock.h"
#include "wirespan/opcontext.h"
#include "wirespan/socketlayer.h"

// The event sink that a listener gives its connections' processors: it
// passes every event on to the sink given to Listen while the listener is
// open, and refuses the attach of any connection once it is shut.
class CAttachGate : public ICommEvent {
 public:
  explicit CAttachGate(ICommEvent* sink) : m_sink(sink) {}

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  // ICommEvent
  HRESULT OnAttached(IComm* comm) override;
  HRESULT OnDetached(IComm* comm, int32_t reason) override;

  // From now on every attach is refused (E_ABORT: the processor closes the
  // connection). Does not wait.
  void Shut();
  // Waits until every OnAttached this gate let through has returned, unless
  // the calling thread is inside one of them (then returns at once).
  void AwaitAnnouncements();

  // Test hook: called on the announcing thread after the gate decided to
  // tell the sink and before the sink's OnAttached. Set before the first
  // client connects.
  void SetPassedGateHook(std::function<void(IComm*)> hook) { m_passedGate = std::move(hook); }

 private:
  // Whether this thread is inside an OnAttached that this gate let through.
  bool AnnouncingOnThisThread() const;

  CQKPtr<ICommEvent> m_sink;  // set at creation, never changed
  std::function<void(IComm*)> m_passedGate;
  std::mutex m_lock;          // guards the three below, never held in a call
  std::condition_variable m_quiet;  // signalled when m_announcing drops to 0
  bool m_shut = false;
  // OnAttached calls let through that have not returned yet.
  int m_announcing = 0;
  // Connections refused by the shut gate whose detach is still to come;
  // compared only, never called.
  std::vector<const IComm*> m_refused;
};

class CListener : public IQKUnknown {
 public:
  static constexpr int kPendingAccepts = 20;

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  // Binds `entry`, listens and posts the accepts; `bound` gets the address
  // actually bound (the system's port for port 0). E_FAIL when bind or
  // listen fails (nothing stays open).
  HRESULT Open(const IpEndPoint& entry, ICommEvent* sink, IManager* commManager, IManager* sockManager,
               IManager* processorManager, IManager* messageManager, uint16_t version, uint16_t minVersion,
               IpEndPoint* bound);
  // Shuts the attach gate and closes the listening socket; the pending
  // accepts then end with errors. Then waits for the OnAttached calls under
  // way, unless called from inside one (see the top of this file).
  HRESULT Close();
  // An accept finished (on an I/O worker).
  void OnAcceptCompleted(bool failed, COpContext* ctx);

  size_t PendingCount();
  IpEndPoint Bound() const { return m_bound; }
  bool IsClosed() const { return m_closed.load(); }

  // Test hook: called on the worker with each accepted sock after the
  // listener decided to announce it and before the announcement reaches the
  // gate. Set before the first client connects.
  void SetBeforeAnnounceHook(std::function<void(ISock*)> hook) { m_beforeAnnounce = std::move(hook); }
  // Test hook, after Open: see CAttachGate::SetPassedGateHook.
  void SetPassedGateHook(std::function<void(IComm*)> hook) {
    if (m_gate) m_gate->SetPassedGateHook(std::move(hook));
  }

 protected:
  CListener() = default;
  virtual ~CListener();

 private:
  // One accept with its connection; false when it could not be posted (the
  // slot stays empty).
  bool PostAccept(const IpEndPoint& target);
  void RemovePending(ISock* sock);

  CSocket m_socket;
  IpEndPoint m_bound{0, 0};
  std::atomic<bool> m_closed{false};
  std::mutex m_lock;                     // guards m_pending
  std::vector<CQKPtr<ISock>> m_pending;  // socks waiting in an accept
  // Set by Open, read-only afterwards.
  CQKPtr<CAttachGate> m_gate;  // the sink of every connection's processor
  std::function<void(ISock*)> m_beforeAnnounce;
  CQKPtr<IManager> m_commManager, m_sockManager, m_processorManager, m_messageManager;
  uint16_t m_version = 0, m_minVersion = 0;
};

// Cuts the links of a connection that never became one (its accept or
// connect could not start), so that sock, processor and connection all go
// back to their managers: the processor drops its links, the sock its
// processor.
void UnlinkConnection(ISock* sock, IQKUnknown* processor);
