/*
 * Routes messages between a socket and its connection by kind and code. Wire messages enter
 * through HandleReceived and in-process ones through HandleMessage; both lead to HandlePeerMessage
 * for data and keep-alives, while timer messages are served by HandleDeferred. Handlers copy the
 * links they need under the lock and call out on the copies, so a concurrent Unlink cannot free an
 * object in the middle of a call. When the connection refuses a data or keep-alive message, the
 * socket is asked to close.
 */
#include "wirespan/processor.h"

#include <cstring>
#include <utility>

#include "wirespan/itimersink.h"
#include "wirespan/taskpool.h"
#include "wirespan/wirecodes.h"

// The outputs are written only on success. The body may be longer than the two values; the rest is
// ignored.
bool ReadTimerMessage(IMessage* msg, uint32_t* timerId, uint32_t* periodMs) {
  int32_t kind = 0;
  uint16_t code = 0;
  msg->GetKind(&kind);
  msg->GetCode(&code);
  if (kind != MESSAGE_KIND_CONTROL || code != CONTROL_TIMER) return false;
  CQKPtr<IBufferBuilder> body;
  msg->GetBufferBuilder(body.Put());
  uint32_t values[2];
  if (!body || body->GetSize() < sizeof values) return false;
  std::memcpy(values, body->GetData(), sizeof values);
  *timerId = values[0];
  *periodMs = values[1];
  return true;
}

HRESULT CProcessor::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IProcessor, IProcessorLink, IManaged>(this, iid, out);
}

CProcessor::Links CProcessor::Snapshot() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_links;
}

HRESULT CProcessor::SetTarget(IQKUnknown* target) {
  // Declared before the lock guard, so it is destroyed after it: the previous target is released
  // with the lock already left, and whatever that release runs may call back into this processor.
  // The other setters rely on the same order.
  CQKPtr<IQKUnknown> old;
  std::lock_guard<std::mutex> hold(m_lock);
  old = std::exchange(m_links.target, CQKPtr<IQKUnknown>(target));
  return S_OK;
}

HRESULT CProcessor::GetTarget(IQKUnknown** out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(m_lock);
  *out = CQKPtr<IQKUnknown>(m_links.target).Detach();
  return S_OK;
}

HRESULT CProcessor::SetSock(ISock* sock) {
  CQKPtr<ISock> old;
  std::lock_guard<std::mutex> hold(m_lock);
  old = std::exchange(m_links.sock, CQKPtr<ISock>(sock));
  return S_OK;
}

// Both interfaces are fetched before the lock is taken, and the links change only when both are
// there, so comm and commLink are set or null together. That is why the handlers test comm alone
// before they use commLink. Null clears the pair.
HRESULT CProcessor::SetComm(IQKUnknown* comm) {
  CQKPtr<IComm> c;
  CQKPtr<ICommLink> link;
  if (comm != nullptr) {
    comm->QueryInterface(IComm::Iid(), c.PutVoid());
    comm->QueryInterface(ICommLink::Iid(), link.PutVoid());
    if (!c || !link) return E_NOINTERFACE;
  }
  Links old;
  std::lock_guard<std::mutex> hold(m_lock);
  old.comm = std::exchange(m_links.comm, std::move(c));
  old.commLink = std::exchange(m_links.commLink, std::move(link));
  return S_OK;
}

HRESULT CProcessor::SetEventSink(ICommEvent* sink) {
  CQKPtr<ICommEvent> old;
  std::lock_guard<std::mutex> hold(m_lock);
  old = std::exchange(m_links.sink, CQKPtr<ICommEvent>(sink));
  return S_OK;
}

HRESULT CProcessor::Unlink() {
  Links old;
  std::lock_guard<std::mutex> hold(m_lock);
  old = std::move(m_links);
  m_links = Links();
  return S_OK;  // released after the lock is left
}

// Accepts null, so callers can pass a link that may have been dropped meanwhile; the result is
// then E_FAIL.
HRESULT CProcessor::PostClose(ISock* sock) {
  CQKPtr<ISockControl> control;
  if (sock != nullptr) sock->QueryInterface(ISockControl::Iid(), control.PutVoid());
  return control ? control->PostClose() : E_FAIL;
}

HRESULT CProcessor::HandleMessage(IMessage* msg) {
  if (msg == nullptr) return E_POINTER;
  int32_t kind = 0;
  uint16_t code = 0;
  msg->GetKind(&kind);
  msg->GetCode(&code);
  if (kind == MESSAGE_KIND_CONTROL) return HandleControl(msg, code);
  return HandlePeerMessage(msg, kind);
}

HRESULT CProcessor::HandleReceived(IMessage* msg) {
  if (msg == nullptr) return E_POINTER;
  int32_t kind = 0;
  msg->GetKind(&kind);
  if (kind != MESSAGE_KIND_DATA && kind != MESSAGE_KIND_KEEPALIVE) {
    // A peer never speaks for the process's own control events.
    Links l = Snapshot();
    PostClose(l.sock.Get());
    return E_ACCESSDENIED;
  }
  return HandlePeerMessage(msg, kind);
}

HRESULT CProcessor::HandleControl(IMessage* msg, uint16_t code) {
  if (code != CONTROL_CLOSED && code != CONTROL_CLOSE && code != CONTROL_ACCEPTED && code != CONTROL_CONNECTED &&
      code != CONTROL_CLOSE_NOW)
    return E_NOTIMPL;  // timers: deferred to the task pool
  // From here on the event works on its own references, which outlive the Unlink below.
  Links l = Snapshot();
  if (!l.comm || !l.sock) return S_FALSE;
  switch (code) {
    case CONTROL_CLOSED: {
      // Stays NONE when the body is missing or short, so such an event is still reported to the
      // connection and the sink.
      int32_t before = SOCKET_STATE_NONE;
      CQKPtr<IBufferBuilder> body;
      msg->GetBufferBuilder(body.Put());
      if (body && body->GetSize() >= sizeof before) std::memcpy(&before, body->GetData(), sizeof before);
      // A socket that was still waiting in an accept never was a
      // connection for anyone.
      if (before != SOCKET_STATE_ACCEPTING) {
        l.commLink->OnMessage(msg);
        if (l.sink) l.sink->OnDetached(l.comm.Get(), 0);
      }
      // Comes after the callbacks, so the links are still set while they run. Later control events
      // then find no connection and return S_FALSE.
      Unlink();
      return S_OK;
    }
    case CONTROL_CLOSE:
      l.commLink->OnMessage(msg);
      return PostClose(l.sock.Get());
    case CONTROL_ACCEPTED:
    case CONTROL_CONNECTED: {
      l.commLink->OnMessage(msg);
      // Without a sink the result is S_FALSE, which is no failure, so the connection stays open;
      // only a sink that returns an error has it closed.
      const HRESULT hr = l.sink ? l.sink->OnAttached(l.comm.Get()) : S_FALSE;
      if (FAILED(hr)) PostClose(l.sock.Get());
      return hr;
    }
    default:  // CONTROL_CLOSE_NOW
      l.commLink->OnMessage(msg);
      return l.sock->Close();
  }
}

HRESULT CProcessor::HandlePeerMessage(IMessage* msg, int32_t kind) {
  if (kind == MESSAGE_KIND_DATA) {
    // The connection alone, on every data message; the socket only when the
    // connection refused it.
    CQKPtr<ICommLink> commLink;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      commLink = m_links.commLink;
    }
    if (!commLink) return S_FALSE;
    const HRESULT hr = commLink->OnMessage(msg);
    // The socket is looked up only now; if an Unlink came in between, it is null and nothing is
    // posted.
    if (FAILED(hr)) PostClose(Snapshot().sock.Get());
    return hr;
  }
  Links l = Snapshot();
  if (kind == MESSAGE_KIND_KEEPALIVE) {
    if (!l.comm || !l.sock) return S_FALSE;
    uint16_t code = 0;
    msg->GetCode(&code);
    if (code != 1) return S_FALSE;
    HRESULT hr = l.commLink->OnMessage(msg);
    if (FAILED(hr)) {
      PostClose(l.sock.Get());
      return hr;
    }
    if (msg->IsReply()) return hr;  // an answer is never answered
    CQKPtr<ISockControl> control;
    l.sock->QueryInterface(ISockControl::Iid(), control.PutVoid());
    CQKPtr<IMessage> reply;
    // A reply that cannot be made leaves the connection open and returns the connection's own
    // result, whereas a reply that cannot be sent closes the socket.
    if (!control || FAILED(control->CreateReply(reply.Put(), msg, nullptr, 0))) return hr;
    hr = l.comm->Send(reply.Get());
    if (FAILED(hr)) PostClose(l.sock.Get());
    return hr;
  }
  return S_FALSE;  // no other kind comes from a peer
}

HRESULT CProcessor::HandleDeferred(IMessage* msg) {
  uint32_t timerId = 0, periodMs = 0;
  // The pool held the message for its period before handing it here.
  if (msg == nullptr || !ReadTimerMessage(msg, &timerId, &periodMs)) return S_OK;  // dropped
  CQKPtr<ISock> sock = Snapshot().sock;
  if (!sock) return S_FALSE;
  CQKPtr<ITimerSink> timer;
  if (FAILED(sock->QueryInterface(ITimerSink::Iid(), timer.PutVoid())) || !timer) return S_FALSE;
  // The same message is dispatched again after each successful OnTimer, which makes the timer
  // periodic; a failure from OnTimer ends it.
  if (SUCCEEDED(timer->OnTimer(timerId))) Dispatch(this, msg);
  return S_OK;
}

HRESULT CProcessor::SendMessage(IMessage* msg) {
  CQKPtr<ISock> sock = Snapshot().sock;
  return sock ? sock->Send(msg) : E_FAIL;
}
