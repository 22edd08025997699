// CListener: one listening TCP entry. It keeps 20 accepts pending on the
// completion port, each with a fully linked connection (sock, processor,
// connection, first message), hands every accepted connection to its
// processor (which tells the event sink) and posts a replacement at once.
//
// Locking: the listener's lock guards only the pending list; accepted
// connections are announced and replacements posted after it is left.
//
// Once Close has returned, no OnAttached starts for this entry, even for an
// accept whose completion was already queued or is being handled on another
// worker: the processors of the listener's connections hold its attach gate
// (CAttachGate) as their event sink, and the gate decides under a short lock
// of its own, at the moment the sink would be called, whether the sink is
// still told. Close shuts the gate without waiting for anyone (a sink may
// take locks that the caller of Close holds, or close the listener from
// inside its own OnAttached); an OnAttached that had already started before
// may still be running. A connection the shut gate refused is closed, and
// its detach is not passed on either, since its attach never was.
#pragma once

#include <atomic>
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
  // connection). Never waits.
  void Shut();

 private:
  CQKPtr<ICommEvent> m_sink;  // set at creation, never changed
  std::mutex m_lock;          // guards the two below, never held in a call
  bool m_shut = false;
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
  // accepts then end with errors. Once it has returned no OnAttached starts
  // for this entry. It never waits for the sink.
  HRESULT Close();
  // An accept finished (on an I/O worker).
  void OnAcceptCompleted(bool failed, COpContext* ctx);

  size_t PendingCount();
  IpEndPoint Bound() const { return m_bound; }
  bool IsClosed() const { return m_closed.load(); }

  // Test hook: called on the worker with each accepted sock after the
  // listener decided to announce it and before the announcement is sent.
  // Set before the first client connects.
  void SetBeforeAnnounceHook(std::function<void(ISock*)> hook) { m_beforeAnnounce = std::move(hook); }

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
