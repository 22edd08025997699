// Hooks for tests of the layer and of the code built on it.
#pragma once

#include <cstddef>

#include "platform/net/winsock.h"

namespace zepnet {
namespace test {

// Makes connects to `target` (address and port as in sockaddr_in; port 0
// means every port of that address) never complete: connect reports
// WSAEWOULDBLOCK and select never reports the socket, like a silent host.
ZEPNET_API void AddSilentTarget(const sockaddr_in& target);
ZEPNET_API void ClearSilentTargets();

// The next `count` WSASend calls on `s` fail at once with WSAEWOULDBLOCK
// (SOCKET_ERROR, no packet). False for an unknown socket.
ZEPNET_API bool InjectSendWouldBlock(SOCKET s, unsigned count);

// Sockets and completion ports currently open.
ZEPNET_API size_t OpenHandleCount();
ZEPNET_API size_t OpenSocketCount();
// Overlapped operations posted and still waiting (their packets not queued).
ZEPNET_API size_t PendingOperationCount();
// The descriptor behind a socket (-1 when none), for tests that look at the
// system's view of it.
ZEPNET_API int DescriptorOf(SOCKET s);
// Whether stream receives carried forward on the calling thread read ahead
// (the reactor's do not).
ZEPNET_API void SetThreadReadsAhead(bool on);
// Packets of `port` queued by its reactor thread (readiness the reactor
// carried forward instead of a thread that handles completions); 0 for an
// unknown port.
ZEPNET_API size_t ReactorQueuedCount(HANDLE port);
// How long a port's reactor leaves the descriptors to a thread that stopped
// watching them to handle what it found, in microseconds; returns the
// previous value (to restore).
ZEPNET_API long SetWatcherGrace(long micros);

}  // namespace test
}  // namespace zepnet
