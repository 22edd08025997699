// CComm: links, the forwarding operations, sending, and the sink list.
#include "wirespan/comm.h"

#include <algorithm>
#include <utility>

#include "platform/win32/tick.h"
#include "wirespan/wirecodes.h"

HRESULT CComm::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IComm, ICommLink, IManaged>(this, iid, out);
}

// ---- links

HRESULT CComm::SetTransport(ISock* sock) {
  // Declared before the lock guard and therefore destroyed after it, so the old socket's last
  // reference is never dropped under m_linkLock.
  CQKPtr<ISock> oldSock;
  CQKPtr<ISockControl> oldControl;
  CQKPtr<ISockControl> control;
  // Asked before locking, as no socket is called under the link lock. With a null sock the control
  // stays null too, and Close then returns E_FAIL.
  if (sock != nullptr) sock->QueryInterface(ISockControl::Iid(), control.PutVoid());
  std::lock_guard<std::mutex> hold(m_linkLock);
  oldSock = std::exchange(m_transport, CQKPtr<ISock>(sock));
  oldControl = std::exchange(m_control, std::move(control));
  return S_OK;
}

HRESULT CComm::SetVersionPair(uint16_t version, uint16_t minVersion) {
  // Both halves share one atomic, so Stamp can't mix the values of two calls. Version 3 with
  // minVersion 1 is stored as 0x00010003.
  m_versionPair.store(static_cast<uint32_t>(version) | (static_cast<uint32_t>(minVersion) << 16));
  return S_OK;
}

// The copy carries its own reference, so a caller can use the socket after the lock is left even
// if SetTransport replaces it meanwhile.
CQKPtr<ISock> CComm::Transport() {
  std::lock_guard<std::mutex> hold(m_linkLock);
  return m_transport;
}

CQKPtr<ISockControl> CComm::Control() {
  std::lock_guard<std::mutex> hold(m_linkLock);
  return m_control;
}

HRESULT CComm::SetContext(IQKUnknown* obj) {
  CQKPtr<IQKUnknown> old;
  std::lock_guard<std::mutex> hold(m_linkLock);
  old = std::exchange(m_context, CQKPtr<IQKUnknown>(obj));
  return S_OK;
}

HRESULT CComm::GetContext(IQKUnknown** out) {
  if (out == nullptr) return E_POINTER;
  // The caller receives a reference of its own to release; with no context set, the result is S_OK
  // and a null pointer.
  std::lock_guard<std::mutex> hold(m_linkLock);
  *out = CQKPtr<IQKUnknown>(m_context).Detach();
  return S_OK;
}

// ---- life cycle

HRESULT CComm::Reset() {
  SetTransport(nullptr);
  m_idleA.store(0);
  m_tickA.store(0);
  m_tickB.store(0);
  // Clear leaves this limit at 0, so the default has to be set again each time the object is
  // handed out.
  m_idleB.store(kDefaultIdleB);
  std::lock_guard<std::mutex> hold(m_lock);
  m_closed = false;
  return S_OK;
}

HRESULT CComm::Clear() {
  std::map<uint32_t, Pending> pending;
  SharedSinks sinks;
  CQKPtr<IQKUnknown> context;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // Swapped into locals declared outside the lock's scope, so the sinks' references are dropped
    // only when the function returns.
    pending.swap(m_pending);
    sinks.swap(m_sinks);
  }
  {
    std::lock_guard<std::mutex> hold(m_linkLock);
    context = std::move(m_context);
  }
  SetTransport(nullptr);
  m_idleA.store(0);
  m_idleB.store(0);
  m_versionPair.store(0);
  return S_OK;  // the sinks and the context are released here, not called
}

// ---- forwarding to the socket

HRESULT CComm::GetDirection(int32_t* direction) {
  CQKPtr<ISock> sock = Transport();
  return sock ? sock->GetDirection(direction) : E_FAIL;
}

HRESULT CComm::GetState(int32_t* state) {
  CQKPtr<ISock> sock = Transport();
  return sock ? sock->GetState(state) : E_FAIL;
}

bool CComm::IsConnected() {
  int32_t state = -1;
  // Without a transport GetState fails, which makes the answer false.
  return SUCCEEDED(GetState(&state)) && state == COMM_STATE_CONNECTED;
}

HRESULT CComm::GetLocalEndPoint(IpEndPoint* out) {
  CQKPtr<ISock> sock = Transport();
  return sock ? sock->GetLocalEndPoint(out) : E_FAIL;
}

HRESULT CComm::GetPeerEndPoint(IpEndPoint* out) {
  CQKPtr<ISock> sock = Transport();
  return sock ? sock->GetPeerEndPoint(out) : E_FAIL;
}

HRESULT CComm::GetTargetEndPoint(IpEndPoint* out) {
  CQKPtr<ISock> sock = Transport();
  return sock ? sock->GetTargetEndPoint(out) : E_FAIL;
}

HRESULT CComm::Close() {
  CQKPtr<ISockControl> control = Control();
  // Only passes the request to the socket; the pending map and m_closed are not touched here.
  return control ? control->SendControl(CONTROL_CLOSE, nullptr, 0) : E_FAIL;
}

HRESULT CComm::GetReservedValue(int32_t* value) {
  if (value == nullptr) return E_POINTER;
  *value = kReservedValue;
  return S_OK;
}

HRESULT CComm::HasPendingRequests(bool* pending) {
  if (pending == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *pending = !m_pending.empty();
  return S_OK;
}

size_t CComm::PendingCount() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pending.size();
}

HRESULT CComm::SetIdleTimeout(uint32_t ms) {
  m_idleA.store(ms);
  return S_OK;
}

// ---- sending

HRESULT CComm::Stamp(IMessage* msg) {
  // One load yields both halves: 0x00010003 unpacks to version 3 and minVersion 1. The checksum
  // follows the version so that it is computed on the final header.
  const uint32_t pair = m_versionPair.load();
  msg->SetVersion(static_cast<uint16_t>(pair & 0xFFFF), static_cast<uint16_t>(pair >> 16));
  return msg->ComputeChecksum();
}

HRESULT CComm::SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) {
  if (msg == nullptr) return E_POINTER;
  CQKPtr<ISock> sock = Transport();
  if (!sock) return E_FAIL;
  uint32_t sequence = 0;
  msg->GetSequence(&sequence);
  Stamp(msg);
  // Without a sink no entry is recorded, so there is nothing to expire, cancel or abort for this
  // sequence.
  if (sink != nullptr) {
    Pending replaced;
    bool hadOne = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Once closed, nothing would ever end a new entry.
      if (m_closed) return E_FAIL;
      auto it = m_pending.find(sequence);
      if (it != m_pending.end()) {
        // A busy entry belongs to the thread handing over its reply, so it can't be replaced; the
        // new request is refused before anything is sent.
        if (it->second.busy) return E_FAIL;
        replaced = std::move(it->second);
        hadOne = true;
        m_pending.erase(it);
      }
      // The old entry is gone by now, so this makes a fresh one with busy, aborted and cancelled
      // all false. It is recorded before the send because the reply may arrive on another thread
      // before Send returns.
      Pending& p = m_pending[sequence];
      p.sink = CQKPtr<IResponseSink2>(sink);
      p.start = GetTickCount();
      p.timeout = timeoutMs;
    }
    // The entry it replaces ends too, rather than never.
    if (hadOne && replaced.sink) replaced.sink->OnAborted(this, sequence, 0);
  }
  // The result doesn't change the map: an entry recorded above stays pending even when Send fails,
  // until something else ends it.
  return sock->Send(msg);
}

HRESULT CComm::CancelRequest(uint32_t sequence) {
  CQKPtr<IResponseSink2> sink;
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = m_pending.find(sequence);
  // Cancelling a busy entry a second time also lands here, as the first call has already marked
  // it.
  if (it == m_pending.end() || it->second.cancelled) return S_FALSE;
  if (it->second.busy) {
    // Its reply is with the sink right now: nothing more after that call.
    it->second.cancelled = true;
    return S_OK;
  }
  sink = std::move(it->second.sink);
  // Taken out under the lock, so an expiry or the close can no longer find this request.
  m_pending.erase(it);
  return S_OK;  // released after the lock, not called
}

HRESULT CComm::Send(IMessage* msg) {
  if (msg == nullptr) return E_POINTER;
  CQKPtr<ISock> sock = Transport();
  if (!sock) return E_FAIL;
  Stamp(msg);
  return sock->Send(msg);
}

// ---- request sinks

HRESULT CComm::AddRequestSink(IRequestionSink2* sink) {
  if (sink == nullptr) return E_POINTER;
  // Changes go into a new list because requests may still be reading the old one without the lock.
  auto list = std::make_shared<SinkList>();
  SharedSinks old;  // released after the lock
  std::lock_guard<std::mutex> hold(m_lock);
  list->reserve((m_sinks ? m_sinks->size() : 0) + 1);
  // The newest sink goes first: adding A and then B gives B, A. Adding the same sink twice keeps
  // two entries, and RemoveRequestSink takes out one per call.
  list->push_back(CQKPtr<IRequestionSink2>(sink));
  if (m_sinks) list->insert(list->end(), m_sinks->begin(), m_sinks->end());
  old = std::exchange(m_sinks, std::move(list));
  return S_OK;
}

HRESULT CComm::RemoveRequestSink(IRequestionSink2* sink) {
  SharedSinks old;  // released after the lock
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_sinks) return S_FALSE;
  auto it = std::find_if(m_sinks->begin(), m_sinks->end(), [&](const auto& s) { return s.Get() == sink; });
  if (it == m_sinks->end()) return S_FALSE;
  SharedSinks rest;
  // Removing the last sink leaves a null list rather than an empty one. A request that took its
  // snapshot earlier may still offer itself to the removed sink.
  if (m_sinks->size() > 1) {
    auto list = std::make_shared<SinkList>();
    list->reserve(m_sinks->size() - 1);
    for (auto at = m_sinks->begin(); at != m_sinks->end(); ++at)
      if (at != it) list->push_back(*at);
    rest = std::move(list);
  }
  old = std::exchange(m_sinks, std::move(rest));
  return S_OK;
}
