// I/O completion ports: the queue that overlapped socket operations report to.
//
// A port is a handle from the layer's handle table. Every overlapped
// operation posted on a socket associated with a port produces exactly one
// completion packet there {bytes, the socket's key, the operation's
// OVERLAPPED, status}; PostQueuedCompletionStatus adds packets of the
// caller's own. Each port runs one reactor thread (epoll) that carries the
// operations waiting for readiness.
#pragma once

#include "platform/net/netapi.h"

// The record every overlapped operation is identified by. The caller owns it
// and keeps it alive until its packet has been dequeued; the layer writes
// Internal (the status) and InternalHigh (the bytes) when the operation ends.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
using WSAOVERLAPPED = OVERLAPPED;
using LPWSAOVERLAPPED = OVERLAPPED*;

// Internal while an operation is outstanding.
constexpr ULONG_PTR STATUS_PENDING = 0x00000103u;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// With FileHandle INVALID_HANDLE_VALUE and no ExistingCompletionPort: a new
// port. With a socket ((HANDLE)s) and a port: associates the socket with the
// port under CompletionKey and returns the port. With a socket and no port:
// a new port with the socket associated. A socket is associated at most once
// (ERROR_INVALID_PARAMETER). Failure: nullptr and GetLastError.
// NumberOfConcurrentThreads is accepted and ignored.
ZEPNET_API HANDLE CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                         ULONG_PTR CompletionKey, DWORD NumberOfConcurrentThreads);

// Waits up to dwMilliseconds (INFINITE: no limit) for a packet. Outcomes:
// - TRUE: a successful operation or a posted packet; all outputs filled.
// - FALSE with *lpOverlapped set: a failed operation; outputs filled and
//   GetLastError gives its error (ERROR_OPERATION_ABORTED when its socket was
//   closed, a WSAE... code otherwise).
// - FALSE with *lpOverlapped nullptr: no packet; GetLastError is WAIT_TIMEOUT
//   (time-out), ERROR_ABANDONED_WAIT_0 (the port was closed while waiting) or
//   ERROR_INVALID_HANDLE (no such port).
ZEPNET_API BOOL GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                                          ULONG_PTR* lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                                          DWORD dwMilliseconds);

// One packet as GetQueuedCompletionStatusEx hands it out. Internal is the
// operation's status: 0 for success, else its error (as GetLastError would
// give it after GetQueuedCompletionStatus).
struct OVERLAPPED_ENTRY {
  ULONG_PTR lpCompletionKey;
  LPOVERLAPPED lpOverlapped;
  ULONG_PTR Internal;
  DWORD dwNumberOfBytesTransferred;
};
using LPOVERLAPPED_ENTRY = OVERLAPPED_ENTRY*;

// Waits up to dwMilliseconds (INFINITE: no limit) for packets and takes up
// to ulCount of them at once, in queue order (one wait, one lock for the
// batch). TRUE with *ulNumEntriesRemoved at least 1; FALSE with 0 removed
// and GetLastError WAIT_TIMEOUT, ERROR_ABANDONED_WAIT_0 (closed while
// waiting), ERROR_INVALID_HANDLE (no such port) or ERROR_INVALID_PARAMETER.
// fAlertable is accepted and ignored.
ZEPNET_API BOOL GetQueuedCompletionStatusEx(HANDLE CompletionPort, LPOVERLAPPED_ENTRY lpCompletionPortEntries,
                                            ULONG ulCount, ULONG* ulNumEntriesRemoved, DWORD dwMilliseconds,
                                            BOOL fAlertable);

// Queues a successful packet with the given values. FALSE and
// ERROR_INVALID_HANDLE for an unknown or closed port.
ZEPNET_API BOOL PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                           ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped);

// Closes a completion port: every thread waiting on it wakes with
// ERROR_ABANDONED_WAIT_0, queued packets are dropped, its reactor stops, and
// packets of its sockets' later completions are dropped. Sockets are closed
// with closesocket, not here (FALSE, ERROR_INVALID_HANDLE).
ZEPNET_API BOOL CloseHandle(HANDLE hObject);

// With FILE_SKIP_COMPLETION_PORT_ON_SUCCESS set on a socket, an overlapped
// receive or send on it that completes at once (WSARecv/WSASend return 0)
// queues no packet: the caller handles the result it was given. An
// operation that reports WSA_IO_PENDING still completes through the port.
// FALSE and ERROR_INVALID_HANDLE for an unknown or closed socket.
constexpr UCHAR FILE_SKIP_COMPLETION_PORT_ON_SUCCESS = 0x1;
ZEPNET_API BOOL SetFileCompletionNotificationModes(HANDLE FileHandle, UCHAR Flags);

// An extension of this layer (no Windows counterpart). While on for the
// calling thread, the overlapped stream sends it posts on sockets of a port
// it waits on are gathered rather than written at once: each such socket's
// sends go to the system together, in one call and in post order, when a
// thread next waits on the port: at every GetQueuedCompletionStatusEx (the
// batch it took last is the unit), and at a GetQueuedCompletionStatus that
// finds the queue empty or follows 1024 packets taken since the last write.
// A worker that answers a burst of requests so writes each connection's
// answers in one call. Such a send reports WSA_IO_PENDING;
// its packet comes as usual once its bytes were taken.
ZEPNET_API void SetSendGathering(bool on);
