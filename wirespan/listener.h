// CListener: one listening TCP entry. It keeps 20 accepts pending on the
// completion port, each with a fully linked connection (sock, processor,
// connection, first message), hands every accepted connection to its
// processor (which tells the event sink) and posts a replacement at once.
//
// Locking: the listener's lock guards only the pending list; accepted
// connections are announced and replacements posted after it is left.
// Once closed, no accept is announced any more, even one whose completion
// was already queued.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "shared/icomm.h"
#include "shared/qkptr.h"
#include "wirespan/imanaged.h"
#include "wirespan/isock.h"
#include "wirespan/opcontext.h"
#include "wirespan/socketlayer.h"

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
  // Closes the listening socket; the pending accepts then end with errors.
  HRESULT Close();
  // An accept finished (on an I/O worker).
  void OnAcceptCompleted(bool failed, COpContext* ctx);

  size_t PendingCount();
  IpEndPoint Bound() const { return m_bound; }
  bool IsClosed() const { return m_closed.load(); }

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
  CQKPtr<ICommEvent> m_sink;
  CQKPtr<IManager> m_commManager, m_sockManager, m_processorManager, m_messageManager;
  uint16_t m_version = 0, m_minVersion = 0;
};

// Cuts the links of a connection that never became one (its accept or
// connect could not start), so that sock, processor and connection all go
// back to their managers: the processor drops its links, the sock its
// processor.
void UnlinkConnection(ISock* sock, IQKUnknown* processor);
