// Plain socket calls of the load suite's peers: the system's own sockets on
// loopback, standing in for programs outside the process. Every wait is
// bounded by a time-out in real milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/load/transport/peerframe.h"

namespace peersocket {

// Raises the soft limit of open descriptors to at least `want` (within the
// hard limit). False, with the reason, when the hard limit is lower.
bool RaiseDescriptorLimit(uint64_t want, std::string* why);

// Peers send without delay (TCP_NODELAY): a small answer behind another
// unacknowledged one is not held back waiting for the acknowledgement.
void NoDelay(int fd);

// A blocking socket connected to 127.0.0.1:port, or -1. A non-zero
// `receiveBuffer` is set before the connect (so the window is that small).
int Connect(uint16_t port, int receiveBuffer = 0);
// The same from `source` (a 127.x.y.z address in host order, any port):
// loopback peers that stand for different hosts.
int ConnectFrom(uint32_t source, uint16_t port, int receiveBuffer = 0);
// A non-blocking socket whose connect to 127.0.0.1:port has started (or
// finished), or -1.
int StartConnect(uint16_t port);

bool SendAll(int fd, const void* data, size_t n, unsigned ms);
bool SendAll(int fd, const std::vector<uint8_t>& bytes, unsigned ms);
// Exactly n bytes within `ms`; false on time-out, end of stream or error.
bool ReadExactly(int fd, void* data, size_t n, unsigned ms);
// One whole message within `ms`; false on time-out, end, error, a bad
// checksum or a body above the limit.
bool ReadMessage(int fd, peerframe::Header* header, std::vector<uint8_t>* body, unsigned ms);

// True when the other side closed (end of stream or reset) within `ms`;
// whatever arrives before is read and dropped.
bool WaitClosed(int fd, unsigned ms);
// True when nothing ended the connection during `ms` (data may arrive and
// is left unread).
bool StillOpen(int fd, unsigned ms);

void SetReceiveBuffer(int fd, int bytes);
void Close(int fd);
// Closes with a reset (linger {1, 0}).
void Reset(int fd);

}  // namespace peersocket
