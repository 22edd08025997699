// Overlapped receive, send and accept.
#include <cstring>

#include "platform/net/internal.h"
#include "platform/net/mswsock.h"

using zepnet::Fail;
using zepnet::Handles;
using zepnet::Operation;
using zepnet::SocketObject;
namespace sys = zepnet::sys;

namespace {

constexpr DWORD kMinAddressArea = sizeof(sockaddr_in) + 16;

BOOL FailBool(int error) {
  WSASetLastError(error);
  return FALSE;
}

// Copies the caller's buffer list; WSAEFAULT for a null list or buffer.
int ReadBuffers(LPWSABUF buffers, DWORD count, Operation* op) {
  if (!buffers || count == 0) return WSAEFAULT;
  op->buffers.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    if (!buffers[i].buf && buffers[i].len > 0) return WSAEFAULT;
    op->buffers.push_back(sys::IoVec{buffers[i].buf, buffers[i].len});
    op->total += buffers[i].len;
  }
  return 0;
}

// The plain form of WSARecv/WSASend (no OVERLAPPED).
int MoveNow(SocketObject& sock, Operation& op, bool out, LPDWORD bytes) {
  {
    std::lock_guard<std::mutex> guard(sock.lock);
    if (sock.IsClosed()) return Fail(WSAENOTSOCK);
    sock.UpdateConnectState();
    if (sock.IsStream() && sock.state != SocketObject::State::Connected) return Fail(WSAENOTCONN);
  }
  long r = zepnet::RunBlocking(sock, out, [&](int fd) -> long {
    if (op.total == 0) return 0;
    if (out) return sys::SendV(fd, op.buffers.data(), static_cast<int>(op.buffers.size()));
    if (sock.IsStream()) return sock.ReadStream(op.buffers.data(), static_cast<int>(op.buffers.size()), op.total);
    return sys::ReceiveV(fd, op.buffers.data(), static_cast<int>(op.buffers.size()));
  });
  if (r < 0) return Fail(static_cast<int>(-r));
  if (bytes) *bytes = static_cast<DWORD>(r);
  return 0;
}

// Checks shared by both overlapped posts, under the socket's lock.
int CheckPost(SocketObject& sock) {
  if (sock.IsClosed()) return WSAENOTSOCK;
  sock.UpdateConnectState();
  if (!sock.port) return WSAEINVAL;  // nothing to report to
  if (sock.IsStream() && sock.state != SocketObject::State::Connected) return WSAENOTCONN;
  return 0;
}

void Enqueue(std::deque<Operation*>& queue, Operation&& op) {
  queue.push_back(new Operation(std::move(op)));
  zepnet::PendingOperations().fetch_add(1);
}

}  // namespace

int WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesRecvd, LPDWORD lpFlags,
            LPWSAOVERLAPPED lpOverlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  std::shared_ptr<SocketObject> found;  // the plain form looks the socket up each time
  const std::shared_ptr<SocketObject>& sock =
      lpOverlapped ? Handles().FindSocketCached(s) : (found = Handles().FindSocket(s));
  if (!sock) return Fail(WSAENOTSOCK);
  if (lpCompletionRoutine) return Fail(WSAEINVAL);
  Operation op;
  op.kind = Operation::Kind::Receive;
  op.overlapped = lpOverlapped;
  int error = ReadBuffers(lpBuffers, dwBufferCount, &op);
  if (error != 0) return Fail(error);
  if (lpFlags) *lpFlags = 0;
  if (!lpOverlapped) return MoveNow(*sock, op, false, lpNumberOfBytesRecvd);

  std::lock_guard<std::mutex> guard(sock->lock);
  error = CheckPost(*sock);
  if (error != 0) return Fail(error);
  lpOverlapped->Internal = STATUS_PENDING;
  lpOverlapped->InternalHigh = 0;
  // A stream drained by its last read waits for readiness.
  const bool waitForInput =
      sock->IsStream() && sock->drained && !sock->hungUp && sock->Staged() == 0 && op.total > 0;
  if (sock->receives.empty() && !waitForInput) {
    long r = sock->TryReceive(op);
    if (r >= 0) {
      lpOverlapped->Internal = 0;
      lpOverlapped->InternalHigh = static_cast<ULONG_PTR>(r);
      if (lpNumberOfBytesRecvd) *lpNumberOfBytesRecvd = static_cast<DWORD>(r);
      if (!sock->skipOnSuccess) sock->port->Queue(zepnet::Packet{static_cast<DWORD>(r), sock->key, lpOverlapped, 0});
      return 0;
    }
    if (r != -WSAEWOULDBLOCK) return Fail(static_cast<int>(-r));
  }
  Enqueue(sock->receives, std::move(op));
  return Fail(WSA_IO_PENDING);
}

int WSASend(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent, DWORD dwFlags,
            LPWSAOVERLAPPED lpOverlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  std::shared_ptr<SocketObject> found;  // the plain form looks the socket up each time
  const std::shared_ptr<SocketObject>& sock =
      lpOverlapped ? Handles().FindSocketCached(s) : (found = Handles().FindSocket(s));
  if (!sock) return Fail(WSAENOTSOCK);
  if (lpCompletionRoutine || dwFlags != 0) return Fail(WSAEINVAL);
  Operation op;
  op.kind = Operation::Kind::Send;
  op.overlapped = lpOverlapped;
  int error = ReadBuffers(lpBuffers, dwBufferCount, &op);
  if (error != 0) return Fail(error);
  if (!lpOverlapped) {
    {
      std::lock_guard<std::mutex> guard(sock->lock);
      if (sock->failSends > 0) {
        --sock->failSends;
        return Fail(WSAEWOULDBLOCK);
      }
    }
    return MoveNow(*sock, op, true, lpNumberOfBytesSent);
  }

  std::lock_guard<std::mutex> guard(sock->lock);
  error = CheckPost(*sock);
  if (error != 0) return Fail(error);
  if (sock->failSends > 0) {
    --sock->failSends;
    return Fail(WSAEWOULDBLOCK);
  }
  lpOverlapped->Internal = STATUS_PENDING;
  lpOverlapped->InternalHigh = 0;
  if (sock->IsStream() && sock->port->GathersFor()) {
    // Written with the socket's other gathered sends at the port's next flush.
    Enqueue(sock->sends, std::move(op));
    if (!sock->gathered) {
      sock->gathered = true;
      sock->port->Gather(sock);
    }
    return Fail(WSA_IO_PENDING);
  }
  if (sock->sends.empty()) {
    while (op.done < op.total) {
      long r = sock->TrySend(op);
      if (r == -WSAEWOULDBLOCK) break;
      if (r < 0) return Fail(static_cast<int>(-r));
      op.done += static_cast<size_t>(r);
    }
    if (op.done == op.total) {
      lpOverlapped->Internal = 0;
      lpOverlapped->InternalHigh = op.total;
      if (lpNumberOfBytesSent) *lpNumberOfBytesSent = static_cast<DWORD>(op.total);
      if (!sock->skipOnSuccess) sock->port->Queue(zepnet::Packet{static_cast<DWORD>(op.total), sock->key, lpOverlapped, 0});
      return 0;
    }
  }
  Enqueue(sock->sends, std::move(op));
  return Fail(WSA_IO_PENDING);
}

BOOL AcceptEx(SOCKET sListenSocket, SOCKET sAcceptSocket, PVOID lpOutputBuffer, DWORD dwReceiveDataLength,
              DWORD dwLocalAddressLength, DWORD dwRemoteAddressLength, LPDWORD lpdwBytesReceived,
              LPOVERLAPPED lpOverlapped) {
  auto listener = Handles().FindSocket(sListenSocket);
  auto target = Handles().FindSocket(sAcceptSocket);
  if (!listener || !target) return FailBool(WSAENOTSOCK);
  if (!lpOutputBuffer || !lpOverlapped) return FailBool(WSAEFAULT);
  if (dwReceiveDataLength != 0 || dwLocalAddressLength < kMinAddressArea ||
      dwRemoteAddressLength < kMinAddressArea || listener == target)
    return FailBool(WSAEINVAL);

  // Claim the target first (a target serves one AcceptEx at a time).
  {
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->IsClosed()) return FailBool(WSAENOTSOCK);
    if (!target->IsStream() || target->state != SocketObject::State::Open || target->acceptOwner != 0)
      return FailBool(WSAEINVAL);
    target->acceptOwner = sListenSocket;
  }
  auto release = [&] {
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->acceptOwner == sListenSocket) target->acceptOwner = 0;
  };

  Operation op;
  op.kind = Operation::Kind::Accept;
  op.overlapped = lpOverlapped;
  op.target = target;
  op.addresses = static_cast<char*>(lpOutputBuffer);
  op.localLength = dwLocalAddressLength;
  op.remoteLength = dwRemoteAddressLength;
  std::vector<zepnet::AcceptResult> results;
  bool immediate = false;
  int error = 0;
  {
    std::lock_guard<std::mutex> guard(listener->lock);
    if (listener->IsClosed())
      error = WSAENOTSOCK;
    else if (listener->state != SocketObject::State::Listening)
      error = WSAEINVAL;
    else if (!listener->port)
      error = WSAEINVAL;
    if (error == 0) {
      lpOverlapped->Internal = STATUS_PENDING;
      lpOverlapped->InternalHigh = 0;
      zepnet::PendingOperations().fetch_add(1);
      listener->accepts.push_back(new Operation(std::move(op)));
      immediate = listener->accepts.size() == 1;
      if (immediate) listener->ProgressAccepts(&results);
      immediate = immediate && !results.empty() && results.front().op->overlapped == lpOverlapped &&
                  results.front().fd >= 0;
    }
  }
  if (error != 0) {
    release();
    return FailBool(error);
  }
  for (zepnet::AcceptResult& r : results) zepnet::FinishAccept(r);

  // A close of the target between the claim and the queueing found nothing
  // to abort; do it now.
  bool targetClosed;
  {
    std::lock_guard<std::mutex> guard(target->lock);
    targetClosed = target->IsClosed();
  }
  if (targetClosed) zepnet::AbortAcceptFor(sListenSocket, target.get());

  if (lpdwBytesReceived) *lpdwBytesReceived = 0;
  if (immediate) return TRUE;
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

void GetAcceptExSockaddrs(PVOID lpOutputBuffer, DWORD dwReceiveDataLength, DWORD dwLocalAddressLength,
                          DWORD, sockaddr** LocalSockaddr, LPINT LocalSockaddrLength,
                          sockaddr** RemoteSockaddr, LPINT RemoteSockaddrLength) {
  char* base = static_cast<char*>(lpOutputBuffer) + dwReceiveDataLength;
  if (LocalSockaddr) *LocalSockaddr = reinterpret_cast<sockaddr*>(base);
  if (LocalSockaddrLength) *LocalSockaddrLength = sizeof(sockaddr_in);
  if (RemoteSockaddr) *RemoteSockaddr = reinterpret_cast<sockaddr*>(base + dwLocalAddressLength);
  if (RemoteSockaddrLength) *RemoteSockaddrLength = sizeof(sockaddr_in);
}
