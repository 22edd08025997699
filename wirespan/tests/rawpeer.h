// A peer written with the system's own sockets, apart from the transport and
// its network layer: plain descriptors, blocking calls with time-outs, on
// loopback. Only integers and bytes cross this header, so a test that uses
// the network layer's Winsock names can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rawpeer {

// A listening socket on 127.0.0.1; `port` gets its port (0 picks one).
int Listen(uint16_t* port);
// The next connection of a listening socket within `ms`, or -1.
int Accept(int listener, unsigned ms);
// A connected socket to 127.0.0.1:port, or -1.
int Connect(uint16_t port);
bool SendAll(int fd, const void* data, size_t n);
// Reads exactly n bytes within `ms` (false on time-out, error or end).
bool ReceiveExactly(int fd, void* data, size_t n, unsigned ms);
// True when the peer closed (end of stream or reset) within `ms`.
bool WaitClosed(int fd, unsigned ms);
void SetReceiveBuffer(int fd, int bytes);
void SetNoDelay(int fd);
void Close(int fd);
// Closes with a reset (linger {1, 0}).
void Reset(int fd);

}  // namespace rawpeer
