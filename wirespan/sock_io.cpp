// CSock: the one outstanding receive, whole-message sends within the send
// window, and their completions.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/net/mswsock.h"
#include "platform/net/winsock.h"
#include "platform/win32/tick.h"
#include "wirespan/iocport.h"
#include "wirespan/sendbudget.h"
#include "wirespan/sock.h"

CSock::Posted CSock::PostReceive(IMessage* msg, bool handleHere, uint32_t* bytes, HRESULT* hr, bool* closeAfter,
                                 CQKPtr<IMessage>* current) {
  CQKPtr<ISock> undo;  // released after the lock
  std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
  *closeAfter = false;
  if (msg != nullptr) m_receiveMessage = CQKPtr<IMessage>(msg);
  if (!m_receiveMessage) {
    *hr = E_POINTER;
    return Posted::Failed;
  }
  if (!m_socket.HasHandle()) {
    *hr = WIRE_RECEIVE_FAILED;
    return Posted::Failed;
  }
  if (m_receivePosted) {
    *hr = E_UNEXPECTED;  // never two receives at once
    return Posted::Failed;
  }
  uint8_t* window = nullptr;
  uint32_t want = 0;
  *hr = m_receiveMessage->GetReceiveWindow(&window, &want);
  if (FAILED(*hr)) {
    *closeAfter = true;  // the announced body fits no block
    return Posted::Failed;
  }
  if (want == 0 || window == nullptr) {
    *hr = E_UNEXPECTED;
    *closeAfter = true;
    return Posted::Failed;
  }
  m_receive->ZeroOverlapped();
  m_receive->sock = CQKPtr<ISock>(this);
  WSABUF buffer{want, reinterpret_cast<CHAR*>(window)};
  DWORD got = 0, flags = 0;
  if (WSARecv(m_socket.Handle(), &buffer, 1, &got, &flags, &m_receive->ov, nullptr) == 0) {
    if (m_skipOnSuccess) {
      // No packet comes: the caller handles the bytes, or queues them.
      *bytes = got;
      *hr = S_OK;
      if (handleHere)
        undo = std::move(m_receive->sock);
      else
        m_receivePosted = true;
      if (current != nullptr) *current = m_receiveMessage;
      return Posted::Completed;
    }
  } else if (WSAGetLastError() != WSA_IO_PENDING) {
    undo = std::move(m_receive->sock);
    *hr = WIRE_RECEIVE_FAILED;
    *closeAfter = true;
    return Posted::Failed;
  }
  m_receivePosted = true;
  *hr = S_OK;
  return Posted::Pending;
}

HRESULT CSock::Receive(IMessage* msg) {
  uint32_t bytes = 0;
  HRESULT hr = S_OK;
  bool closeAfter = false;
  switch (PostReceive(msg, false, &bytes, &hr, &closeAfter)) {
    case Posted::Pending:
      return S_OK;
    case Posted::Completed:
      // Handled on a worker like every other completion.
      if (PostToCompletionPort(reinterpret_cast<ULONG_PTR>(this), &m_receive->ov, bytes)) return S_OK;
      {
        CQKPtr<ISock> undo;
        {
          std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
          undo = std::move(m_receive->sock);
          m_receivePosted = false;
        }
      }
      Close();  // without a port nothing would ever carry this connection on
      return WIRE_RECEIVE_FAILED;
    case Posted::Failed:
      break;
  }
  if (closeAfter) PostClose();
  return hr;
}

namespace {
// Ends a receive loop's gathering on every way out of it.
class CGatherScope {
 public:
  explicit CGatherScope(CSock* sock) : m_sock(sock) {}
  ~CGatherScope() { End(); }
  void End() {
    if (m_sock != nullptr) m_sock->FlushGathered(false);
    m_sock = nullptr;
  }

 private:
  CSock* m_sock;
};
}  // namespace

void CSock::OnReceiveCompleted(COpContext* ctx, bool failed, uint32_t bytes) {
  CQKPtr<ISock> hold;  // keeps this sock for the whole loop
  CQKPtr<IMessage> msg;
  // The processor and the message factory, taken once for the loop: they
  // are set before the first receive and dropped only when the sock goes
  // back, which the loop's hold prevents.
  CQKPtr<IProcessor> processor;
  CQKPtr<IManager> factory;
  {
    std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
    hold = std::move(ctx->sock);
    m_receivePosted = false;
    msg = m_receiveMessage;
    m_gathering = true;
    processor = m_processor;
    factory = m_factory;
  }
  CGatherScope gathering(this);
  for (int round = 1;; ++round) {
    if (failed || bytes == 0 || !msg) {
      gathering.End();  // what was answered goes first
      Close();  // the peer closed, or the receive failed
      return;
    }
    if (FAILED(msg->OnReceived(bytes))) {
      PostClose();  // a bad header: nothing is delivered
      return;
    }
    CQKPtr<IMessage> next;
    if (msg->IsComplete()) {
      if (!factory || FAILED(factory->GetObject(IMessage::Iid(), next.PutVoid()))) {
        PostClose();
        return;
      }
      // Handled here, before the next receive is posted, so one
      // connection's messages are handled in arrival order.
      if (!processor) {
        PostClose();
        return;
      }
      if (FAILED(processor->HandleReceived(msg.Get()))) return;  // the processor closed the connection
      msg = nullptr;
    }
    if (round >= kInlineReceives) {
      Receive(next.Get());  // a completion at once now goes through the port
      return;
    }
    HRESULT hr = S_OK;
    bool closeAfter = false;
    msg = nullptr;
    const Posted posted = PostReceive(next.Get(), true, &bytes, &hr, &closeAfter, &msg);
    if (posted != Posted::Completed) {
      if (posted == Posted::Failed && closeAfter) PostClose();
      return;
    }
    failed = false;
  }
}

void CSock::PauseBetweenAttempts() {
  // On the process tick, so a test that freezes the clock drives the pause.
  const uint32_t start = GetTickCount();
  uint64_t seen = platform::TickGeneration();
  for (;;) {
    const uint32_t passed = GetTickCount() - start;
    if (passed >= SEND_RETRY_PAUSE_MS) return;
    seen = platform::WaitTickChange(seen, SEND_RETRY_PAUSE_MS - passed);
  }
}

HRESULT CSock::Send(IMessage* msg) {
  if (msg == nullptr) return E_FAIL;
  const uint32_t total = msg->GetTotalLength();
  if (total < MESSAGE_HEADER_SIZE) return E_INVALIDARG;  // never finalized
  uint8_t* data = msg->GetRawData();
  const uint64_t pinned = PinnedBytesOf(msg);
  COpContext* ctx = nullptr;
  HRESULT hr = S_OK;
  bool closeAfter = false;
  {
    std::unique_lock<std::recursive_mutex> guard(m_socket.Lock());
    if (static_cast<uint32_t>(m_queued - m_sent) > SEND_WINDOW) {
      // Saturates: the counter never wraps back into the allowed range.
      if (m_overWindow <= SEND_OVER_WINDOW_LIMIT) ++m_overWindow;
      if (m_overWindow > SEND_OVER_WINDOW_LIMIT) return WIRE_OVER_WINDOW;
    } else {
      m_overWindow = 0;
    }
    // Charged until it went out; from here every way out gives it back or
    // hands it to what holds the message.
    if (!ChargeLocked(pinned)) return WIRE_OVER_BUDGET;
    if (m_gathering) {
      // Waits for the end of the receive loop, behind the sends before it.
      const int32_t state = m_socket.State();
      if (!m_socket.HasHandle() || (state != SOCKET_STATE_CONNECTED && state != SOCKET_STATE_ACCEPTED)) {
        ReleaseLocked(pinned, false);
        return WIRE_SEND_NOT_CONNECTED;
      }
      m_out.push_back(CQKPtr<IMessage>(msg));
      m_outCharged += pinned;
      m_queued += total;
      if (m_out.size() >= kGatherMessages && WriteGatheredLocked(guard, &ctx)) {
        hr = WIRE_NOT_SENT;
        closeAfter = true;
      }
    } else {
      ctx = COpContext::Make(OP_SEND);
      ctx->sock = CQKPtr<ISock>(this);
      ctx->message = CQKPtr<IMessage>(msg);
      bool charged = true;  // until the context or a release takes it
      for (int attempt = 1;; ++attempt) {
        const int32_t state = m_socket.State();
        if (!m_socket.HasHandle() || (state != SOCKET_STATE_CONNECTED && state != SOCKET_STATE_ACCEPTED)) {
          hr = WIRE_SEND_NOT_CONNECTED;
          break;
        }
        WSABUF buffer{total, reinterpret_cast<CHAR*>(data)};
        DWORD sent = 0;
        if (WSASend(m_socket.Handle(), &buffer, 1, &sent, 0, &ctx->ov, nullptr) == 0) {
          m_queued += total;
          if (m_skipOnSuccess) {
            m_sent += total;  // went out at once: no packet comes, freed below
            ReleaseLocked(pinned, true);
          } else {
            ctx->charged = pinned;
            ctx = nullptr;  // the completion frees it
          }
          charged = false;
          hr = S_OK;
          break;
        }
        if (WSAGetLastError() == WSA_IO_PENDING) {
          m_queued += total;
          ctx->charged = pinned;
          charged = false;
          ctx = nullptr;  // the completion frees it
          hr = S_OK;
          break;
        }
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAENOBUFS) {
          hr = -error;
          closeAfter = true;
          break;
        }
        if (attempt == SEND_ATTEMPTS) {
          hr = WIRE_NOT_SENT;
          break;
        }
        // The lock is not held across the pause: a close or a completion of
        // this socket must not wait for it.
        guard.unlock();
        PauseBetweenAttempts();
        guard.lock();
      }
      if (charged) ReleaseLocked(pinned, false);  // not sent
    }
  }
  if (ctx != nullptr) COpContext::Free(ctx);
  if (closeAfter) PostClose();
  return hr;
}

bool CSock::WriteGatheredLocked(std::unique_lock<std::recursive_mutex>& guard, COpContext** done) {
  *done = nullptr;
  if (m_out.empty()) return false;
  COpContext* ctx = COpContext::Make(OP_SEND);
  ctx->sock = CQKPtr<ISock>(this);
  *done = ctx;  // until the system has it
  thread_local std::vector<WSABUF> list;
  for (int attempt = 1;; ++attempt) {
    const int32_t state = m_socket.State();
    // Closed meanwhile: what waits goes with the sock.
    if (m_out.empty() || !m_socket.HasHandle() ||
        (state != SOCKET_STATE_CONNECTED && state != SOCKET_STATE_ACCEPTED))
      return false;
    // Sends joining during a pause below are written in the same call.
    list.clear();
    uint32_t total = 0;
    for (const CQKPtr<IMessage>& m : m_out) {
      const uint32_t n = m->GetTotalLength();
      list.push_back(WSABUF{n, reinterpret_cast<CHAR*>(m->GetRawData())});
      total += n;
    }
    ctx->ZeroOverlapped();
    DWORD sent = 0;
    if (WSASend(m_socket.Handle(), list.data(), static_cast<DWORD>(list.size()), &sent, 0, &ctx->ov, nullptr) == 0) {
      ctx->messages.swap(m_out);
      if (m_skipOnSuccess) {
        m_sent += total;  // went out at once: no packet comes, freed by the caller
        ReleaseLocked(m_outCharged, true);
      } else {
        ctx->charged = m_outCharged;
        *done = nullptr;  // the completion frees it
      }
      m_outCharged = 0;
      return false;
    }
    const int error = WSAGetLastError();
    if (error == WSA_IO_PENDING) {
      ctx->messages.swap(m_out);
      ctx->charged = m_outCharged;
      m_outCharged = 0;
      *done = nullptr;
      return false;
    }
    // Nobody waits for these sends any more: the connection cannot go on.
    if ((error != WSAEWOULDBLOCK && error != WSAENOBUFS) || attempt == SEND_ATTEMPTS) return true;
    guard.unlock();
    PauseBetweenAttempts();
    guard.lock();
  }
}

void CSock::FlushGathered(bool keepGathering) {
  COpContext* done = nullptr;
  bool closeAfter = false;
  std::vector<CQKPtr<IMessage>> dropped;  // released after the lock
  {
    std::unique_lock<std::recursive_mutex> guard(m_socket.Lock());
    closeAfter = WriteGatheredLocked(guard, &done);
    if (!keepGathering) {
      // Only now: a send meanwhile still joined the list, behind the others.
      m_gathering = false;
      // Not written: the connection closed or is to close. An empty list
      // keeps its room for the next loop.
      if (!m_out.empty()) dropped.swap(m_out);
      ReleaseLocked(m_outCharged, false);
      m_outCharged = 0;
    }
  }
  if (done != nullptr) COpContext::Free(done);
  if (closeAfter) PostClose();
}

void CSock::OnSendCompleted(COpContext* ctx, bool failed, uint32_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
  m_sent += bytes;
  ReleaseLocked(ctx->charged, !failed && bytes != 0);
  ctx->charged = 0;
}

bool CSock::OnAcceptCompleted(bool failed, COpContext* ctx) {
  std::lock_guard<std::recursive_mutex> guard(m_socket.Lock());
  if (failed || !m_socket.HasHandle() || m_socket.State() != SOCKET_STATE_ACCEPTING || !ctx->message) return false;
  sockaddr* local = nullptr;
  sockaddr* remote = nullptr;
  INT localLength = 0, remoteLength = 0;
  GetAcceptExSockaddrs(ctx->message->GetRawData(), 0, kAcceptAddressArea, kAcceptAddressArea, &local, &localLength,
                       &remote, &remoteLength);
  sockaddr_in l, r;
  std::memset(&l, 0, sizeof l);
  std::memset(&r, 0, sizeof r);
  if (local != nullptr && localLength > 0)
    std::memcpy(&l, local, std::min<size_t>(sizeof l, static_cast<size_t>(localLength)));
  if (remote != nullptr && remoteLength > 0)
    std::memcpy(&r, remote, std::min<size_t>(sizeof r, static_cast<size_t>(remoteLength)));
  m_local = FromSockaddr(l);
  m_peer = FromSockaddr(r);
  m_socket.SetState(SOCKET_STATE_ACCEPTED);
  return true;
}
