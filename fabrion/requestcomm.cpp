// CRequestComm: initialisation, the IComm face and the response sink.
#include "fabrion/requestcomm.h"

#include <algorithm>

#include "platform/win32/tick.h"
#include "shared/pooled.h"

CRequestComm::~CRequestComm() {
  if (m_connection) m_connection->Close();
}

HRESULT CRequestComm::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IComm, IResponseSink2, ITimePiece>(this, iid, out);
}

HRESULT CRequestComm::Init(IThreadBody* threadBody, ICommunicationCenter* center, int32_t connectionType,
                           const IpEndPoint& target, ICommEvent* events, IQKUnknown* context, uint16_t version,
                           uint16_t minVersion) {
  if (center == nullptr) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // A set m_center marks the object as initialised. It stays set when a later step of Init
    // fails, so Init cannot be tried again on the same object.
    if (m_center || m_closed) return E_UNEXPECTED;
    m_center = CQKPtr<ICommunicationCenter>(center);
    m_type = connectionType;
    m_target = target;
    m_events = CQKPtr<ICommEvent>(events);
    m_context = CQKPtr<IQKUnknown>(context);
    m_version = version;
    m_minVersion = minVersion;
    m_threadBody = CQKPtr<IThreadBody>(threadBody);
  }
  // Called with m_lock released, since the handler receives this object and may call methods that
  // take the lock. Registration comes last, so a refused attach leaves nothing registered with the
  // thread body.
  if (events != nullptr) {
    const HRESULT hr = events->OnAttached(this);
    if (FAILED(hr)) return hr;
  }
  if (threadBody != nullptr) return threadBody->AddTimePiece(this, TIMEPIECE_EVERY_TICK);
  return S_OK;
}

// ---- IComm

HRESULT CRequestComm::SetContext(IQKUnknown*) { return S_FALSE; }

HRESULT CRequestComm::GetContext(IQKUnknown** out) {
  if (out != nullptr) *out = nullptr;
  return S_FALSE;
}

HRESULT CRequestComm::GetDirection(int32_t* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = 0;
  return S_OK;
}

// Reports 2 before Init as well, because an object without a center does not count as open.
HRESULT CRequestComm::GetState(int32_t* state) {
  if (state == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *state = IsOpenLocked() ? 1 : 2;
  return S_OK;
}

bool CRequestComm::IsConnected() { return true; }

// Works in three steps: look in the cache under the lock, ask the connection outside it on a miss,
// then store and copy out under the lock again.
HRESULT CRequestComm::GetCachedEndPoint(bool local, IpEndPoint* out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<IComm> connection;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    const IpEndPoint& cached = local ? m_local : m_peer;
    if (cached == kNullIpEndPoint) {
      if (!m_connection) return E_UNEXPECTED;
      // The local pointer keeps the connection usable after the lock is released, even if
      // m_connection is dropped meanwhile.
      connection = m_connection;
    }
  }
  if (connection) {
    IpEndPoint read{0xFFFFFFFFu, 0xFFFF};
    const HRESULT hr = local ? connection->GetLocalEndPoint(&read) : connection->GetPeerEndPoint(&read);
    std::lock_guard<std::mutex> hold(m_lock);
    IpEndPoint& cached = local ? m_local : m_peer;
    // Another thread may have filled the cache during the read; the first stored value wins. A
    // failed read stores nothing, so the caller gets the null end point with S_FALSE and a later
    // call tries again.
    if (SUCCEEDED(hr) && cached == kNullIpEndPoint) cached = read;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  *out = local ? m_local : m_peer;
  return S_FALSE;
}

HRESULT CRequestComm::GetLocalEndPoint(IpEndPoint* out) { return GetCachedEndPoint(true, out); }

HRESULT CRequestComm::GetPeerEndPoint(IpEndPoint* out) { return GetCachedEndPoint(false, out); }

HRESULT CRequestComm::GetTargetEndPoint(IpEndPoint* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *out = m_target;
  return S_OK;
}

HRESULT CRequestComm::SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) {
  if (msg == nullptr) return E_POINTER;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!IsOpenLocked()) return E_UNEXPECTED;
  }
  uint32_t sequence = 0;
  const HRESULT hr = msg->GetSequence(&sequence);
  if (FAILED(hr)) return hr;
  const uint32_t now = GetTickCount();
  std::lock_guard<std::mutex> hold(m_lock);
  // Checked a second time because the message was asked for its sequence outside the lock, and the
  // object may have been closed in between.
  if (!IsOpenLocked()) return E_UNEXPECTED;
  // A sequence still waiting for its reply is refused too: replacing it
  // would drop that request without any end.
  if (m_queued.count(sequence) != 0 || m_pending.count(sequence) != 0) return E_UNEXPECTED;
  Queued& q = m_queued[sequence];
  q.message = CQKPtr<IMessage>(msg);
  q.sink = CQKPtr<IResponseSink2>(sink);
  // The clock starts here, so time spent waiting for a connection uses up the time-out. A request
  // given 5000 ms that is queued for 2000 ms has 3000 ms left for its reply.
  q.start = now;
  q.timeout = std::min(timeoutMs, kMaxTimeoutMs);
  // Sequence numbers can be reused once a request has ended; the serial tells such requests apart.
  q.serial = m_nextSerial++;
  m_idleCalls = 0;
  return S_OK;
}

HRESULT CRequestComm::CancelRequest(uint32_t sequence) {
  CQKPtr<IComm> connection;
  Pending pending;
  Queued queued;  // released after the lock, not called
  {
    std::lock_guard<std::mutex> hold(m_lock);
    connection = m_connection;
    auto p = m_pending.find(sequence);
    // A busy entry is removed too. OnResponse then no longer finds it and finishes without calling
    // the sink again.
    if (p != m_pending.end()) {
      pending = std::move(p->second);
      m_pending.erase(p);
    }
    auto q = m_queued.find(sequence);
    if (q != m_queued.end()) {
      queued = std::move(q->second);
      m_queued.erase(q);
    }
  }
  // Passed on even when neither map held the sequence, and outside the lock like other calls to
  // the connection.
  if (connection) connection->CancelRequest(sequence);
  return S_OK;
}

HRESULT CRequestComm::Send(IMessage*) { return E_UNEXPECTED; }

HRESULT CRequestComm::AddRequestSink(IRequestionSink2*) { return E_UNEXPECTED; }

HRESULT CRequestComm::RemoveRequestSink(IRequestionSink2*) { return E_UNEXPECTED; }

HRESULT CRequestComm::GetReservedValue(int32_t* value) {
  if (value != nullptr) *value = -1;
  return E_NOTIMPL;
}

HRESULT CRequestComm::HasPendingRequests(bool* pending) {
  if (pending == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *pending = static_cast<bool>(m_connection);
  return S_OK;
}

HRESULT CRequestComm::SetIdleTimeout(uint32_t ms) {
  // Atomic, so it can be changed without taking m_lock.
  m_idleLimit.store(ms);
  return S_OK;
}

// ---- IResponseSink2

void CRequestComm::EndWith(int32_t failing, uint32_t sequence, IResponseSink2* sink) {
  // A request may be sent without a sink; it then ends silently.
  if (sink == nullptr) return;
  if (failing == kFailAborted)
    sink->OnAborted(this, sequence, -1);
  else
    sink->OnRejected(this, sequence, -1);
}

// Runs in two locked steps with the sink's call between them: the first marks the entry busy, the
// second looks it up again and decides whether it stays.
HRESULT CRequestComm::OnResponse(IComm*, IMessage* reply, bool* keepPending) {
  if (keepPending != nullptr) *keepPending = false;
  if (reply == nullptr) return E_POINTER;
  uint32_t sequence = 0;
  if (FAILED(reply->GetSequence(&sequence))) return S_FALSE;
  CQKPtr<IResponseSink2> sink;
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_pending.find(sequence);
    // A reply for an unknown sequence, or one arriving while an earlier reply is still with the
    // sink, is dropped with S_FALSE.
    if (it == m_pending.end() || it->second.busy) return S_FALSE;
    it->second.busy = true;
    // The entry keeps its own sink pointer, which is needed below if a failure has to be reported
    // after the reply.
    sink = it->second.sink;
    serial = it->second.serial;
  }
  bool keep = false;
  if (sink) sink->OnResponse(this, reply, &keep);

  // The entry may have been cancelled, or failed, while the sink had it.
  CQKPtr<IResponseSink2> done;
  int32_t failing = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    auto it = m_pending.find(sequence);
    // Say sequence 7 with serial 3 is with its sink, which cancels it, and 7 is sent again as
    // serial 4. If that entry is pending by now, the serials differ and the new request is left
    // untouched.
    if (it == m_pending.end() || it->second.serial != serial) {
      keep = false;
    } else if (!keep || it->second.failing != 0) {
      // A failure that came meanwhile is reported only if the sink wanted to go on waiting. If it
      // took the reply as final, that was the request's one end and failing stays 0.
      if (keep) failing = it->second.failing;
      keep = false;
      done = std::move(it->second.sink);
      m_pending.erase(it);
    } else {
      // The request stays pending, and clearing the mark lets a further reply, rejection or
      // time-out reach it.
      it->second.busy = false;
    }
  }
  if (failing != 0) EndWith(failing, sequence, done.Get());
  if (keepPending != nullptr) *keepPending = keep;
  return S_OK;
}

// Erasing the entry under the lock makes the caller the only one to end the request. The separate
// found flag is needed because a null result can also mean a request sent without a sink.
CQKPtr<IResponseSink2> CRequestComm::TakePending(uint32_t sequence, bool* found) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_pending.find(sequence);
  *found = it != m_pending.end() && !it->second.busy;
  if (!*found) return nullptr;
  CQKPtr<IResponseSink2> sink = std::move(it->second.sink);
  m_pending.erase(it);
  return sink;
}

HRESULT CRequestComm::OnRejected(IComm*, uint32_t sequence, int32_t reason) {
  bool found = false;
  CQKPtr<IResponseSink2> sink = TakePending(sequence, &found);
  if (!found) return S_FALSE;
  // The client is given this object as the sender, not the transport connection that reported the
  // rejection.
  if (sink) sink->OnRejected(this, sequence, reason);
  return S_OK;
}

HRESULT CRequestComm::OnTimeout(IComm*, uint32_t sequence) {
  bool found = false;
  CQKPtr<IResponseSink2> sink = TakePending(sequence, &found);
  if (!found) return S_FALSE;
  if (sink) sink->OnTimeout(this, sequence);
  return S_OK;
}

HRESULT CRequestComm::OnAborted(IComm*, uint32_t, int32_t) { return S_OK; }

// ---- inspection

size_t CRequestComm::QueuedCount() {
  // The count is exact only while the lock is held and may be outdated once the caller reads it.
  std::lock_guard<std::mutex> hold(m_lock);
  return m_queued.size();
}

size_t CRequestComm::PendingCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pending.size();
}

uint32_t CRequestComm::IdleCalls() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_idleCalls;
}

HRESULT CreateRequestComm(IThreadBody* threadBody, ICommunicationCenter* center, int32_t connectionType,
                          const IpEndPoint& target, ICommEvent* events, IQKUnknown* context, IComm** out,
                          uint16_t version, uint16_t minVersion) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    CQKPtr<CRequestComm> comm = CreatePooled<CRequestComm>();
    // On failure the object is released without any further call.
    if (FAILED(comm->Init(threadBody, center, connectionType, target, events, context, version, minVersion)))
      return E_FAIL;
    // The caller's reference comes from this query; the local one ends on return.
    return comm->QueryInterface(IComm::Iid(), reinterpret_cast<void**>(out));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
