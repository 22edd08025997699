/*
 * Accepts connections on one listening socket with overlapped accepts. Open binds, listens and
 * posts a fixed number of accepts; for each, PostAccept takes a sock, a processor and a connection
 * from the managers and links them before any peer arrives. OnAcceptCompleted announces the
 * connection through the gate, starts its first receive and posts a replacement. The gate stands
 * between the processors and the event sink, so that Close can refuse new announcements and then
 * wait for those already inside the sink.
 */
#include "wirespan/listener.h"

#include <algorithm>
#include <utility>

#include "platform/net/mswsock.h"
#include "platform/net/winsock.h"
#include "shared/pooled.h"
#include "wirespan/iocport.h"
#include "wirespan/iprocessor.h"
#include "wirespan/sock.h"

// The sock holds the processor, the processor holds the connection and the connection holds the
// sock, so the three keep each other alive until this breaks the ring. Either argument may be
// null.
void UnlinkConnection(ISock* sock, IQKUnknown* processor) {
  if (processor != nullptr) {
    CQKPtr<IProcessorLink> link;
    if (SUCCEEDED(processor->QueryInterface(IProcessorLink::Iid(), link.PutVoid())) && link) link->Unlink();
  }
  if (sock != nullptr) sock->SetProcessor(nullptr);
}

namespace {

// The gates whose OnAttached this thread is inside, innermost first (a
// chain of the announcing frames on its stack).
struct AnnouncingFrame {
  const CAttachGate* gate;
  const AnnouncingFrame* outer;
};
thread_local const AnnouncingFrame* t_announcing = nullptr;

class AnnouncingScope {
 public:
  // The frame lives on the caller's stack, so scopes must end in reverse order of their making;
  // the destructor puts the outer frame back.
  explicit AnnouncingScope(const CAttachGate* gate) : m_frame{gate, t_announcing} { t_announcing = &m_frame; }
  ~AnnouncingScope() { t_announcing = m_frame.outer; }
  AnnouncingScope(const AnnouncingScope&) = delete;
  AnnouncingScope& operator=(const AnnouncingScope&) = delete;

 private:
  AnnouncingFrame m_frame;
};

}  // namespace

HRESULT CAttachGate::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ICommEvent>(this, iid, out);
}

bool CAttachGate::AnnouncingOnThisThread() const {
  for (const AnnouncingFrame* f = t_announcing; f != nullptr; f = f->outer)
    if (f->gate == this) return true;
  return false;
}

// Counts itself in under the lock, calls the sink with the lock released, then counts itself out.
// The sink may therefore call back into the gate, even to close the listener. The result is the
// sink's own, or S_FALSE without a sink.
HRESULT CAttachGate::OnAttached(IComm* comm) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_shut) {
      // Remembered so that OnDetached can swallow the matching detach: the sink never heard of
      // this connection.
      if (comm != nullptr) m_refused.push_back(comm);
      return E_ABORT;
    }
    ++m_announcing;  // decided while open: a Close from now on waits for it
  }
  HRESULT hr = S_FALSE;
  {
    AnnouncingScope inside(this);
    if (m_passedGate) m_passedGate(comm);
    if (m_sink) hr = m_sink->OnAttached(comm);
  }
  std::lock_guard<std::mutex> hold(m_lock);
  // With two announcements running the count goes 2, 1, 0, and just the last one out wakes the
  // waiters.
  if (--m_announcing == 0) m_quiet.notify_all();
  return hr;
}

HRESULT CAttachGate::OnDetached(IComm* comm, int32_t reason) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = std::find(m_refused.begin(), m_refused.end(), comm);
    if (it != m_refused.end()) {
      m_refused.erase(it);
      return S_OK;
    }
  }
  return m_sink ? m_sink->OnDetached(comm, reason) : S_OK;
}

void CAttachGate::Shut() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_shut = true;
}

// Meant to follow Shut: only then can the count no longer rise, so that zero means no further
// attach reaches the sink.
void CAttachGate::AwaitAnnouncements() {
  // From inside an announcement the wait would be for this very call.
  if (AnnouncingOnThisThread()) return;
  std::unique_lock<std::mutex> hold(m_lock);
  m_quiet.wait(hold, [&] { return m_announcing == 0; });
}

HRESULT CListener::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKUnknown>(this, iid, out);
}

CListener::~CListener() {
  std::vector<CQKPtr<ISock>> pending;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Swapped out so that the socks are closed without m_lock held, which RemovePending also
    // takes.
    pending.swap(m_pending);
  }
  for (auto& sock : pending) sock->Close();
  std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
  m_socket.CloseHandle();
}

HRESULT CListener::Open(const IpEndPoint& entry, ICommEvent* sink, IManager* commManager, IManager* sockManager,
                        IManager* processorManager, IManager* messageManager, uint16_t version,
                        uint16_t minVersion, IpEndPoint* bound) {
  if (commManager == nullptr || sockManager == nullptr || processorManager == nullptr ||
      messageManager == nullptr)
    return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
    if (m_socket.HasHandle()) return E_UNEXPECTED;  // opened once
    if (!m_socket.Create()) return E_FAIL;
    IpEndPoint chosen = entry;
    // The steps stop at the first failure. For port 0 the system picks a port, so the real address
    // is read back; a given port is kept as it stands. The socket joins the completion port before
    // any accept is posted on it.
    bool ok = m_socket.Bind(entry) && (entry.port != 0 || m_socket.GetLocalAddress(&chosen)) &&
              AssociateWithCompletionPort(m_socket.Handle(), reinterpret_cast<ULONG_PTR>(this)) &&
              m_socket.Listen(SOMAXCONN);
    if (!ok) {
      m_socket.CloseHandle();
      m_socket.SetState(SOCKET_STATE_CLOSED);
      return E_FAIL;
    }
    m_bound = chosen;
  }
  // These members must be set before the first accept is posted, as a worker may complete it at
  // once and read them.
  m_gate = CreatePooled<CAttachGate>(sink);
  m_commManager = CQKPtr<IManager>(commManager);
  m_sockManager = CQKPtr<IManager>(sockManager);
  m_processorManager = CQKPtr<IManager>(processorManager);
  m_messageManager = CQKPtr<IManager>(messageManager);
  m_version = version;
  m_minVersion = minVersion;
  for (int i = 0; i < kPendingAccepts; ++i) PostAccept(entry);
  if (bound != nullptr) *bound = m_bound;
  return S_OK;
}

// The gate is shut first, so accepts that complete from here on are refused at the sink. Closing
// the handle then aborts the outstanding accepts, which come back as failed completions. A second
// call returns S_FALSE but still waits for announcements.
HRESULT CListener::Close() {
  if (m_gate) m_gate->Shut();
  m_closed.store(true);
  HRESULT hr = S_FALSE;
  {
    std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
    if (m_socket.HasHandle()) {
      m_socket.CloseHandle();
      m_socket.SetState(SOCKET_STATE_CLOSED);
      hr = S_OK;
    }
  }
  // After every lock is let go: an announcement under way may need them.
  if (m_gate) m_gate->AwaitAnnouncements();
  return hr;
}

size_t CListener::PendingCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pending.size();
}

void CListener::RemovePending(ISock* sock) {
  // Declared before the lock guard so that it is destroyed after it: the reference is dropped with
  // m_lock already released.
  CQKPtr<ISock> gone;
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const CQKPtr<ISock>& s) { return s.Get() == sock; });
  if (it != m_pending.end()) {
    gone = std::move(*it);
    m_pending.erase(it);
  }
}

bool CListener::PostAccept(const IpEndPoint& target) {
  if (m_closed.load()) return false;
  CQKPtr<ISock> sockRef;
  if (FAILED(m_sockManager->GetObject(ISock::Iid(), sockRef.PutVoid())) || !sockRef) return false;
  // Relies on the sock manager handing out CSock objects.
  CSock* sock = static_cast<CSock*>(sockRef.Get());
  uintptr_t acceptHandle = CSocket::kNoHandle;
  sock->GetHandle(&acceptHandle);
  if (acceptHandle == CSocket::kNoHandle) return false;  // no fresh socket could be opened
  sock->SetAccepting();
  sock->SetTarget(target);
  sock->SetDirection(DIRECTION_ACCEPTED);

  CQKPtr<IProcessor> processor;
  CQKPtr<IQKUnknown> comm;
  if (FAILED(m_processorManager->GetObject(IProcessor::Iid(), processor.PutVoid())) ||
      FAILED(m_commManager->GetObject(ICommLink::Iid(), comm.PutVoid())))
    return false;
  CQKPtr<IProcessorLink> link = processor.Query<IProcessorLink>();
  CQKPtr<ICommLink> commLink = comm.Query<ICommLink>();
  if (!link || !commLink) return false;
  processor->SetSock(sock);
  link->SetEventSink(m_gate.Get());
  commLink->SetTransport(sock);
  commLink->SetVersionPair(m_version, m_minVersion);
  link->SetComm(comm.Get());
  sock->SetProcessor(processor.Get());
  sock->SetMessageFactory(m_messageManager.Get());

  CQKPtr<IMessage> msg;
  if (FAILED(m_messageManager->GetObject(IMessage::Iid(), msg.PutVoid()))) {
    // From here on the ring of references exists and must be broken on failure; the earlier
    // returns had linked nothing yet.
    UnlinkConnection(sock, processor.Get());
    return false;
  }
  // The context keeps the sock, this listener and the address buffer referenced while the accept
  // is outstanding. Once posted, it belongs to the completion, which frees it; otherwise it is
  // freed below.
  COpContext* ctx = COpContext::Make(OP_ACCEPT);
  ctx->sock = sockRef;
  ctx->listener = CQKPtr<IQKUnknown>(this);
  ctx->message = msg;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Listed before posting, because another thread may run the completion, and its RemovePending,
    // before AcceptEx even returns.
    m_pending.push_back(sockRef);
  }
  BOOL posted = FALSE;
  DWORD error = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
    if (m_socket.HasHandle()) {
      DWORD bytes = 0;
      // A receive length of 0 completes the accept on connection, without waiting for the peer's
      // first data; the message's storage takes just the two addresses.
      posted = AcceptEx(m_socket.Handle(), acceptHandle, msg->GetRawData(), 0, kAcceptAddressArea,
                        kAcceptAddressArea, &bytes, &ctx->ov);
      if (!posted) error = GetLastError();
    }
  }
  // ERROR_IO_PENDING is the normal outcome and means a completion will follow. If the listener was
  // closed meanwhile, posted stays FALSE and error 0, which leads to the cleanup below.
  if (posted || error == ERROR_IO_PENDING) return true;
  // Not retried: the slot stays empty.
  RemovePending(sock);
  COpContext::Free(ctx);
  UnlinkConnection(sock, processor.Get());
  return false;
}

void CListener::OnAcceptCompleted(bool failed, COpContext* ctx) {
  CSock* sock = static_cast<CSock*>(ctx->sock.Get());
  // A listener that was closed announces nothing more, even an accept that
  // had already succeeded.
  const bool closed = m_closed.load();
  if (!failed && !closed && sock->OnAcceptCompleted(false, ctx)) {
    RemovePending(sock);
    if (m_beforeAnnounce) m_beforeAnnounce(sock);
    // The gate decides at the sink whether the listener still announces.
    const HRESULT attached = sock->SendControl(CONTROL_ACCEPTED, nullptr, 0);
    (void)attached;  // a refusal by the event sink makes the processor close it
    // The first receive is posted after the announcement has returned, so the sink hears of the
    // connection before any of its data.
    CQKPtr<IMessage> first;
    if (SUCCEEDED(m_messageManager->GetObject(IMessage::Iid(), first.PutVoid())))
      sock->Receive(first.Get());
    else
      sock->PostClose();
  } else {
    // Still waiting in an accept: the close reports no detach.
    sock->Close();
    RemovePending(sock);
  }
  bool listening;
  {
    std::lock_guard<std::recursive_mutex> hold(m_socket.Lock());
    listening = m_socket.HasHandle();
  }
  // A failed accept is replaced like a successful one, which keeps the number outstanding steady
  // while the listener is open.
  if (listening && !m_closed.load()) PostAccept(m_bound);
  // Freed last, since its references may be what keeps the sock and this listener alive; no member
  // may be touched afterwards.
  COpContext::Free(ctx);
}
