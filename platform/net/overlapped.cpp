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

// The smallest address area AcceptEx takes for either side; with a 16-byte sockaddr_in that is 32
// bytes.
constexpr DWORD kMinAddressArea = sizeof(sockaddr_in) + 16;

BOOL FailBool(int error) {
  WSASetLastError(error);
  return FALSE;
}

// Copies the caller's buffer list; WSAEFAULT for a null list or buffer.
int ReadBuffers(LPWSABUF buffers, DWORD count, Operation* op) {
  // Only the list is copied; the data stays in the caller's memory. A null buf is accepted when
  // its len is 0. On an error op may be partly filled and must be discarded.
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
    // The lock covers the state checks only and is released before RunBlocking, which may have to
    // wait.
    std::lock_guard<std::mutex> guard(sock.lock);
    if (sock.IsClosed()) return Fail(WSAENOTSOCK);
    sock.UpdateConnectState();
    if (sock.IsStream() && sock.state != SocketObject::State::Connected) return Fail(WSAENOTCONN);
  }
  // The callback returns the bytes moved or a negated error code, which is turned positive again
  // for Fail. A total of 0 returns 0 without a system call.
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
  // Returns the code without setting the last error; the callers pass it to Fail. They keep
  // holding the lock afterwards, so the port and state found here still stand when they use them.
  if (sock.IsClosed()) return WSAENOTSOCK;
  sock.UpdateConnectState();
  if (!sock.port) return WSAEINVAL;  // nothing to report to
  if (sock.IsStream() && sock.state != SocketObject::State::Connected) return WSAENOTCONN;
  return 0;
}

// Call with the socket's lock held. The queue stores a raw pointer to the new operation, and the
// process-wide count of pending operations rises with it.
void Enqueue(std::deque<Operation*>& queue, Operation&& op) {
  queue.push_back(zepnet::NewOperation(std::move(op)));
  zepnet::PendingOperations().fetch_add(1);
}

}  // namespace

int WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesRecvd, LPDWORD lpFlags,
            LPWSAOVERLAPPED lpOverlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine) {
  // For the plain form this variable holds the socket alive until the call returns.
  std::shared_ptr<SocketObject> found;  // the plain form looks the socket up each time
  const std::shared_ptr<SocketObject>& sock =
      lpOverlapped ? Handles().FindSocketCached(s) : (found = Handles().FindSocket(s));
  if (!sock) return Fail(WSAENOTSOCK);
  if (lpCompletionRoutine) return Fail(WSAEINVAL);
  if (!lpOverlapped) {
    Operation op;
    op.kind = Operation::Kind::Receive;
    const int error = ReadBuffers(lpBuffers, dwBufferCount, &op);
    if (error != 0) return Fail(error);
    if (lpFlags) *lpFlags = 0;
    return MoveNow(*sock, op, false, lpNumberOfBytesRecvd);
  }

  // The buffers as the system takes them; an operation is made only when
  // the receive has to wait.
  constexpr DWORD kListed = 16;
  // Up to 16 buffers are listed on the stack, so a receive that completes at once needs no
  // Operation. With 20 buffers the list is incomplete and goes unused, though total still counts
  // them all.
  sys::IoVec listed[kListed];
  // The whole list is checked before the lock is taken and before the OVERLAPPED is touched. The
  // later ReadBuffers calls can therefore ignore their result.
  if (!lpBuffers || dwBufferCount == 0) return Fail(WSAEFAULT);
  size_t total = 0;
  for (DWORD i = 0; i < dwBufferCount; ++i) {
    if (!lpBuffers[i].buf && lpBuffers[i].len > 0) return Fail(WSAEFAULT);
    if (i < kListed) listed[i] = sys::IoVec{lpBuffers[i].buf, lpBuffers[i].len};
    total += lpBuffers[i].len;
  }
  if (lpFlags) *lpFlags = 0;

  std::lock_guard<std::mutex> guard(sock->lock);
  int error = CheckPost(*sock);
  if (error != 0) return Fail(error);
  lpOverlapped->Internal = STATUS_PENDING;
  lpOverlapped->InternalHigh = 0;
  // A stream drained by its last read waits for readiness.
  const bool waitForInput = sock->IsStream() && sock->drained && !sock->hungUp && sock->Staged() == 0 && total > 0;
  // A new receive may only try at once when no older one waits; otherwise it would take bytes that
  // belong to the earlier receive. Staged bytes, a hang-up or a zero total still lead to an
  // attempt on a drained stream.
  if (sock->receives.empty() && !waitForInput) {
    long r;
    if (dwBufferCount <= kListed) {
      r = sock->TryReceiveInto(listed, static_cast<int>(dwBufferCount), total);
    } else {
      Operation op;
      ReadBuffers(lpBuffers, dwBufferCount, &op);
      r = sock->TryReceive(op);
    }
    if (r >= 0) {
      lpOverlapped->Internal = 0;
      lpOverlapped->InternalHigh = static_cast<ULONG_PTR>(r);
      if (lpNumberOfBytesRecvd) *lpNumberOfBytesRecvd = static_cast<DWORD>(r);
      // The port's lock is taken here inside the socket's lock. Port releases its own lock before
      // it calls into sockets, and that order must stay, or the two could deadlock.
      if (!sock->skipOnSuccess) sock->port->Queue(zepnet::Packet{static_cast<DWORD>(r), sock->key, lpOverlapped, 0});
      return 0;
    }
    // Any error but would-block refuses the receive: nothing was queued, so no packet follows.
    if (r != -WSAEWOULDBLOCK) return Fail(static_cast<int>(-r));
  }
  // From here the receive waits in the socket's queue, and the caller learns its byte count from
  // the packet, not from lpNumberOfBytesRecvd.
  Operation op;
  op.kind = Operation::Kind::Receive;
  op.overlapped = lpOverlapped;
  ReadBuffers(lpBuffers, dwBufferCount, &op);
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
  if (!lpOverlapped) {
    Operation op;
    op.kind = Operation::Kind::Send;
    const int error = ReadBuffers(lpBuffers, dwBufferCount, &op);
    if (error != 0) return Fail(error);
    {
      std::lock_guard<std::mutex> guard(sock->lock);
      // Each send uses up one count and fails before any byte is written: with failSends at 2, the
      // next two sends fail and the third goes through. The overlapped form does the same below.
      if (sock->failSends > 0) {
        --sock->failSends;
        return Fail(WSAEWOULDBLOCK);
      }
    }
    return MoveNow(*sock, op, true, lpNumberOfBytesSent);
  }

  // The buffers as the system takes them; an operation is made only when
  // the send has to wait (or has more buffers than listed here).
  constexpr DWORD kListed = 64;
  sys::IoVec listed[kListed];
  if (!lpBuffers || dwBufferCount == 0) return Fail(WSAEFAULT);
  size_t total = 0;
  for (DWORD i = 0; i < dwBufferCount; ++i) {
    if (!lpBuffers[i].buf && lpBuffers[i].len > 0) return Fail(WSAEFAULT);
    if (i < kListed) listed[i] = sys::IoVec{lpBuffers[i].buf, lpBuffers[i].len};
    total += lpBuffers[i].len;
  }
  // Builds the queued form of this send from the caller's list, which has already been checked. It
  // is called only on the paths that need an Operation.
  auto makeOperation = [&] {
    Operation op;
    op.kind = Operation::Kind::Send;
    op.overlapped = lpOverlapped;
    ReadBuffers(lpBuffers, dwBufferCount, &op);
    return op;
  };

  std::lock_guard<std::mutex> guard(sock->lock);
  int error = CheckPost(*sock);
  if (error != 0) return Fail(error);
  if (sock->failSends > 0) {
    --sock->failSends;
    return Fail(WSAEWOULDBLOCK);
  }
  lpOverlapped->Internal = STATUS_PENDING;
  lpOverlapped->InternalHigh = 0;
  // True when this thread has gathering on and last waited on this very port. It is tested before
  // the direct write, so gathered sends stay in post order in the queue.
  if (sock->IsStream() && sock->port->GathersFor()) {
    // Written with the socket's other gathered sends at the port's next flush.
    Enqueue(sock->sends, makeOperation());
    // The flag puts the socket on the port's list once: five sends before a flush make five queued
    // operations but a single Gather.
    if (!sock->gathered) {
      sock->gathered = true;
      sock->port->Gather(sock);
    }
    return Fail(WSA_IO_PENDING);
  }
  // Taken only when this thread last waited on the port and more packets are queued there. With
  // nothing left to handle, writing directly is the shorter way.
  if (sock->IsStream() && sock->sends.empty() && sock->port->HandsOffSends()) {
    // Written by the reactor while this thread goes on with the completions
    // that wait; the completion comes as a packet.
    Enqueue(sock->sends, makeOperation());
    if (!sock->handed) {
      // HandOff returns false only for a closed port, whose reactor will not pick the send up.
      if (sock->port->HandOff(sock))
        sock->handed = true;
      else
        sock->ProgressSends();  // the port closed: it goes now or waits for readiness
    }
    return Fail(WSA_IO_PENDING);
  }
  // The direct write needs an empty queue: a stream's bytes must leave in post order, so with
  // older sends waiting this one goes behind them at the end of the function.
  if (sock->sends.empty()) {
    size_t done = 0;
    bool full = false;  // the system took nothing more for now
    // An empty send skips the system call and completes below with 0 bytes. More than 64 buffers
    // also skip this attempt and start from an Operation with done at 0.
    if (dwBufferCount <= kListed && total != 0) {
      // The first attempt straight from the caller's list.
      const long r = sys::SendV(sock->fd, listed, static_cast<int>(dwBufferCount));
      if (r == -WSAEWOULDBLOCK)
        full = true;
      else if (r < 0)
        return Fail(static_cast<int>(-r));
      else
        done = static_cast<size_t>(r);
    }
    // Reached after a partial or refused write. Of 10000 bytes with 6000 taken, op.done starts at
    // 6000 and TrySend goes on from there; if the system then takes no more, the remaining 4000
    // wait in the queue. When the first attempt took everything, no Operation is built.
    if (done < total) {
      Operation op = makeOperation();
      op.done = done;
      while (!full && op.done < op.total) {
        long r = sock->TrySend(op);
        if (r == -WSAEWOULDBLOCK) break;
        if (r < 0) return Fail(static_cast<int>(-r));
        op.done += static_cast<size_t>(r);
      }
      if (op.done < op.total) {
        Enqueue(sock->sends, std::move(op));
        return Fail(WSA_IO_PENDING);
      }
    }
    // Success is reported only once the whole total was taken, never for a part, so the packet and
    // InternalHigh carry total.
    lpOverlapped->Internal = 0;
    lpOverlapped->InternalHigh = total;
    if (lpNumberOfBytesSent) *lpNumberOfBytesSent = static_cast<DWORD>(total);
    if (!sock->skipOnSuccess) sock->port->Queue(zepnet::Packet{static_cast<DWORD>(total), sock->key, lpOverlapped, 0});
    return 0;
  }
  Enqueue(sock->sends, makeOperation());
  return Fail(WSA_IO_PENDING);
}

BOOL AcceptEx(SOCKET sListenSocket, SOCKET sAcceptSocket, PVOID lpOutputBuffer, DWORD dwReceiveDataLength,
              DWORD dwLocalAddressLength, DWORD dwRemoteAddressLength, LPDWORD lpdwBytesReceived,
              LPOVERLAPPED lpOverlapped) {
  auto listener = Handles().FindSocket(sListenSocket);
  auto target = Handles().FindSocket(sAcceptSocket);
  // All argument checks come before the claim, so these exits have nothing to release.
  if (!listener || !target) return FailBool(WSAENOTSOCK);
  if (!lpOutputBuffer || !lpOverlapped) return FailBool(WSAEFAULT);
  if (dwReceiveDataLength != 0 || dwLocalAddressLength < kMinAddressArea ||
      dwRemoteAddressLength < kMinAddressArea || listener == target)
    return FailBool(WSAEINVAL);

  // Claim the target first (a target serves one AcceptEx at a time).
  {
    std::lock_guard<std::mutex> guard(target->lock);
    if (target->IsClosed()) return FailBool(WSAENOTSOCK);
    // acceptOwner holds the id of the listening socket that claimed the target, and 0 means free.
    // Testing and setting it under one lock keeps two AcceptEx calls from sharing a target.
    if (!target->IsStream() || target->state != SocketObject::State::Open || target->acceptOwner != 0)
      return FailBool(WSAEINVAL);
    target->acceptOwner = sListenSocket;
  }
  // Gives the claim back only if it is still this listener's. It takes the target's lock, so it is
  // called after the listener's lock has been dropped.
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
      // Counted before ProgressAccepts runs, since that call may complete the operation straight
      // away.
      zepnet::PendingOperations().fetch_add(1);
      listener->accepts.push_back(zepnet::NewOperation(std::move(op)));
      // Accepts are served in order, so this one is tried now only if it is alone in the queue.
      // With two already waiting it becomes the third and stays pending.
      immediate = listener->accepts.size() == 1;
      if (immediate) listener->ProgressAccepts(&results);
      // TRUE needs a result that is this call's own and has a descriptor; a failed accept (fd
      // below 0) is reported as pending. This is worked out before FinishAccept gets the results,
      // while op can still be read.
      immediate = immediate && !results.empty() && results.front().op->overlapped == lpOverlapped &&
                  results.front().fd >= 0;
    }
  }
  if (error != 0) {
    release();
    return FailBool(error);
  }
  // Finished outside the listener's lock; ProgressAccepts only collected the results under it.
  for (zepnet::AcceptResult& r : results) zepnet::FinishAccept(r);

  // A close of the target between the claim and the queueing found nothing
  // to abort; do it now.
  bool targetClosed;
  {
    std::lock_guard<std::mutex> guard(target->lock);
    targetClosed = target->IsClosed();
  }
  if (targetClosed) zepnet::AbortAcceptFor(sListenSocket, target.get());

  // No data is received along with an accept, so the count is 0 in both outcomes.
  if (lpdwBytesReceived) *lpdwBytesReceived = 0;
  if (immediate) return TRUE;
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

void GetAcceptExSockaddrs(PVOID lpOutputBuffer, DWORD dwReceiveDataLength, DWORD dwLocalAddressLength,
                          DWORD, sockaddr** LocalSockaddr, LPINT LocalSockaddrLength,
                          sockaddr** RemoteSockaddr, LPINT RemoteSockaddrLength) {
  // Only pointer arithmetic, so the lengths must be those given to AcceptEx. With 0 data bytes and
  // a local area of 32, the local address is at offset 0 and the peer's at offset 32. Each output
  // pointer may be null.
  char* base = static_cast<char*>(lpOutputBuffer) + dwReceiveDataLength;
  if (LocalSockaddr) *LocalSockaddr = reinterpret_cast<sockaddr*>(base);
  if (LocalSockaddrLength) *LocalSockaddrLength = sizeof(sockaddr_in);
  if (RemoteSockaddr) *RemoteSockaddr = reinterpret_cast<sockaddr*>(base + dwLocalAddressLength);
  if (RemoteSockaddrLength) *RemoteSockaddrLength = sizeof(sockaddr_in);
}
