// Completion port functions over Port (port.h).
#include <mutex>

#include "platform/net/internal.h"

using zepnet::Handles;
using zepnet::Port;

namespace {

// The handle's pointer value is the table id itself and is never dereferenced: id 0x100 becomes
// the handle 0x100 and comes back unchanged.
uint64_t IdOf(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
HANDLE HandleOf(uint64_t id) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id)); }

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Associates a socket with a port; 0 or a Windows error.
DWORD Associate(uint64_t socketId, const std::shared_ptr<Port>& port, ULONG_PTR key) {
  auto sock = Handles().FindSocket(socketId);
  if (!sock) return ERROR_INVALID_HANDLE;
  // The socket's lock is held from the closed test to the assignment of port and key, so two
  // threads associating the same socket cannot both find port empty.
  std::lock_guard<std::mutex> guard(sock->lock);
  if (sock->IsClosed()) return ERROR_INVALID_HANDLE;
  if (sock->port) return ERROR_INVALID_PARAMETER;
  // Registered with epoll before port is set: when Watch fails, the socket stays unassociated and
  // the call can be tried again.
  if (!port->Watch(sock->fd, sock->Id())) return ERROR_INVALID_PARAMETER;
  sock->port = port;
  sock->key = key;
  return 0;
}

}  // namespace

HANDLE CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort, ULONG_PTR CompletionKey, DWORD) {
  std::shared_ptr<Port> port;
  bool created = false;
  if (ExistingCompletionPort) {
    port = Handles().FindPort(IdOf(ExistingCompletionPort));
    if (!port) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  } else {
    DWORD error = 0;
    port = Port::Create(&error);
    if (!port) {
      SetLastError(error);
      return nullptr;
    }
    created = true;
  }
  if (FileHandle != INVALID_HANDLE_VALUE) {
    // Only INVALID_HANDLE_VALUE means "no socket"; a null FileHandle is refused.
    DWORD error = FileHandle ? Associate(IdOf(FileHandle), port, CompletionKey) : ERROR_INVALID_HANDLE;
    if (error != 0) {
      // Close stops and joins the reactor of a port made by this call. A port the caller passed in
      // keeps running.
      if (created) port->Close();
      SetLastError(error);
      return nullptr;
    }
  }
  // A new port enters the handle table only after the association has succeeded, so a failed call
  // leaves no handle behind.
  if (created) Handles().Insert(port);
  return HandleOf(port->Id());
}

BOOL GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred, ULONG_PTR* lpCompletionKey,
                               LPOVERLAPPED* lpOverlapped, DWORD dwMilliseconds) {
  // Cleared before the first check, because a null *lpOverlapped is how the caller tells "no
  // packet" from a failed operation.
  if (lpOverlapped) *lpOverlapped = nullptr;
  auto port = Handles().FindPort(IdOf(CompletionPort));
  if (!port) return FailWith(ERROR_INVALID_HANDLE);
  if (!lpNumberOfBytesTransferred || !lpCompletionKey || !lpOverlapped) return FailWith(ERROR_INVALID_PARAMETER);
  zepnet::Packet packet{};
  bool got = false;
  DWORD error = 0;
  // Dequeue returns false both when there is no packet and when the packet carries an error; got
  // separates the two. A packet with error WSAECONNRESET gives got true and ok false, so the
  // outputs are filled and the call still returns FALSE with that code.
  bool ok = port->Dequeue(dwMilliseconds, &packet, &got, &error);
  if (got) {
    *lpNumberOfBytesTransferred = packet.bytes;
    *lpCompletionKey = packet.key;
    *lpOverlapped = packet.overlapped;
  }
  if (ok) return TRUE;
  return FailWith(error);
}

BOOL GetQueuedCompletionStatusEx(HANDLE CompletionPort, LPOVERLAPPED_ENTRY lpCompletionPortEntries, ULONG ulCount,
                                 ULONG* ulNumEntriesRemoved, DWORD dwMilliseconds, BOOL) {
  if (ulNumEntriesRemoved) *ulNumEntriesRemoved = 0;
  auto port = Handles().FindPort(IdOf(CompletionPort));
  if (!port) return FailWith(ERROR_INVALID_HANDLE);
  if (!lpCompletionPortEntries || ulCount == 0 || !ulNumEntriesRemoved) return FailWith(ERROR_INVALID_PARAMETER);
  constexpr ULONG kChunk = 64;  // packets taken per lock
  zepnet::Packet packets[kChunk];
  DWORD error = 0;
  // One call takes at most 64 packets whatever ulCount says: with ulCount 200 and 100 packets
  // queued it returns 64, and 36 stay for the next call.
  const size_t n = port->DequeueMany(dwMilliseconds, packets, ulCount < kChunk ? ulCount : kChunk, &error);
  if (n == 0) return FailWith(error);
  for (size_t i = 0; i < n; ++i) {
    OVERLAPPED_ENTRY& e = lpCompletionPortEntries[i];
    e.lpCompletionKey = packets[i].key;
    e.lpOverlapped = packets[i].overlapped;
    // A failed operation does not make this call FALSE; its error is found only here, so callers
    // must check each entry.
    e.Internal = packets[i].error;
    e.dwNumberOfBytesTransferred = packets[i].bytes;
  }
  *ulNumEntriesRemoved = static_cast<ULONG>(n);
  return TRUE;
}

BOOL SetFileCompletionNotificationModes(HANDLE FileHandle, UCHAR Flags) {
  auto sock = Handles().FindSocket(IdOf(FileHandle));
  if (!sock) return FailWith(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> guard(sock->lock);
  if (sock->IsClosed()) return FailWith(ERROR_INVALID_HANDLE);
  // Each call replaces the setting, so Flags without this bit turns skipping off again. Other bits
  // are ignored. WSARecv and WSASend read the field under the same lock.
  sock->skipOnSuccess = (Flags & FILE_SKIP_COMPLETION_PORT_ON_SUCCESS) != 0;
  return TRUE;
}

BOOL PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred, ULONG_PTR dwCompletionKey,
                                LPOVERLAPPED lpOverlapped) {
  auto port = Handles().FindPort(IdOf(CompletionPort));
  if (!port || port->IsClosed()) return FailWith(ERROR_INVALID_HANDLE);
  // The zero error makes Dequeue report success, so a null lpOverlapped posted here arrives as
  // TRUE with a null *lpOverlapped.
  port->Queue(zepnet::Packet{dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped, 0});
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  // Asking for Kind::Port rejects socket ids and makes the cast below valid. The returned
  // reference keeps the port alive until Close is through.
  std::shared_ptr<zepnet::Object> o = Handles().Remove(IdOf(hObject), zepnet::Object::Kind::Port);
  if (!o) return FailWith(ERROR_INVALID_HANDLE);
  std::static_pointer_cast<Port>(o)->Close();
  return TRUE;
}
