// CSock: the non-blocking connect, its 20 ms checks and its 3000 ms limit.
#include <cstring>
#include <utility>

#include "platform/net/winsock.h"
#include "platform/win32/tick.h"
#include "wirespan/iocport.h"
#include "wirespan/engine.h"
#include "wirespan/sock.h"
#include "wirespan/sockmanager.h"

namespace {

// Whether select sees the socket in the chosen set at once.
bool Signalled(uintptr_t handle, bool write) {
  FD_SET set;
  FD_ZERO(&set);
  FD_SET(handle, &set);
  timeval none{0, 0};
  const int n = write ? select(0, nullptr, &set, nullptr, &none) : select(0, nullptr, nullptr, &set, &none);
  return n > 0 && FD_ISSET(handle, &set);
}

// The sock manager's source address for outgoing connections, 0 when unset.
uint32_t OutgoingAddress() {
  CQKPtr<CSockManager> socks = CEngine::Instance().GetManagers().socks;
  return socks ? socks->OutgoingAddress() : 0;
}

}  // namespace

HRESULT CSock::Connect(const IpEndPoint& target) {
  // A process pinned to one address connects from there (any port).
  const uint32_t from = OutgoingAddress();
  CQKPtr<ISock> undo;
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    if (!m_socket.HasHandle() || m_socket.State() != SOCKET_STATE_CREATED) return E_FAIL;
    m_direction = DIRECTION_CONNECTED;
    m_target = target;
    m_connectHold = CQKPtr<ISock>(this);
    m_socket.SetState(SOCKET_STATE_CONNECTING);
    if (from != 0 && !m_socket.Bind(IpEndPoint{from, 0})) {
      m_socket.SetState(SOCKET_STATE_CREATED);
      undo = std::move(m_connectHold);
      return E_FAIL;
    }
    sockaddr_in a;
    ToSockaddr(target, &a);
    if (connect(m_socket.Handle(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      m_socket.SetState(SOCKET_STATE_CONNECTED);
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      m_socket.SetState(SOCKET_STATE_CREATED);
      undo = std::move(m_connectHold);
      return E_FAIL;
    }
    m_socket.GetLocalAddress(&m_local);
    m_connectStart = GetTickCount();
  }
  if (StartConnectPoll() == S_OK) return S_OK;
  // No check can come (no processor, or the task pool is stopping): the
  // connect is given up before anyone heard of it.
  std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
  if (m_socket.State() == SOCKET_STATE_CONNECTING || m_socket.State() == SOCKET_STATE_CONNECTED)
    m_socket.SetState(SOCKET_STATE_CREATED);
  undo = std::move(m_connectHold);
  return E_FAIL;
}

HRESULT CSock::StartConnectPoll() {
  const uint32_t body[2] = {TIMER_CONNECT_POLL, TIMER_CONNECT_POLL_PERIOD};
  return SendControl(CONTROL_TIMER, body, sizeof body);
}

HRESULT CSock::OnTimer(uint32_t timerId) {
  if (timerId != TIMER_CONNECT_POLL) return -1;
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    if (!m_connectHold) return -1;  // decided or closed meanwhile
  }
  COpContext* ctx = COpContext::Make(OP_CONNECT_CHECK);
  ctx->sock = CQKPtr<ISock>(this);
  if (!PostToCompletionPort(reinterpret_cast<ULONG_PTR>(this), &ctx->ov)) {
    COpContext::Free(ctx);
    ConnectEvent(true);
  }
  return -1;
}

void CSock::OnConnectCheck(COpContext*, bool failed) {
  enum { kConnected, kFailed, kAgain } verdict;
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    if (!m_connectHold || !m_socket.HasHandle()) return;  // decided or closed
    if (failed) {
      verdict = kFailed;
    } else if (Signalled(m_socket.Handle(), true)) {
      verdict = kConnected;
    } else if (Signalled(m_socket.Handle(), false)) {
      verdict = kFailed;
    } else if (static_cast<uint32_t>(GetTickCount() - m_connectStart) <= CONNECT_LIMIT_MS) {
      verdict = kAgain;
    } else {
      verdict = kFailed;
    }
  }
  if (verdict == kAgain) {
    if (StartConnectPoll() == S_OK) return;
    verdict = kFailed;
  }
  ConnectEvent(verdict == kFailed);
}

void CSock::ConnectEvent(bool failed) {
  CQKPtr<ISock> hold;  // released last: it may be the final reference
  bool connected = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    hold = std::move(m_connectHold);
    if (!hold) return;  // decided before
    IpEndPoint peer{0, 0};
    if (!failed && m_socket.HasHandle() && m_socket.GetPeerAddress(&peer)) {
      m_socket.SetState(SOCKET_STATE_CONNECTED);
      m_peer = peer;
      connected = true;
    }
  }
  if (!connected) {
    PostClose();
    return;
  }
  // The connection hears of the connect before its first message can come.
  SendControl(CONTROL_CONNECTED, nullptr, 0);
  CQKPtr<IMessage> first;
  if (FAILED(NewMessage(&first))) {
    PostClose();
    return;
  }
  Receive(first.Get());
}
