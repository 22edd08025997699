// Helpers shared by the layer's Winsock functions.
#pragma once

#include <memory>

#include "platform/net/socketobject.h"
#include "platform/net/sys.h"
#include "platform/net/winsock.h"

namespace zepnet {

bool IsStarted();

// Sets the thread's error and returns SOCKET_ERROR.
inline int Fail(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

// An IPv4 sockaddr in, checked: WSAEFAULT when short or null,
// WSAEAFNOSUPPORT for another family.
int ReadAddress(const sockaddr* name, int namelen, sys::Addr4* out);
// Writes an address out; WSAEFAULT when the room is short.
int WriteAddress(const sys::Addr4& a, sockaddr* name, int* namelen);

// Runs `attempt` (which gets the descriptor and returns bytes or a negated
// error) under the socket's lock. In blocking mode it waits for readiness and
// tries again while the attempt would block; a close meanwhile gives
// WSAEINTR.
template <class Attempt>
long RunBlocking(SocketObject& s, bool forWrite, Attempt attempt) {
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      if (s.IsClosed()) return -WSAEINTR;
      long r = attempt(s.fd);
      if (r != -WSAEWOULDBLOCK || !s.blocking) return r;
      fd = s.fd;
    }
    // Waited on without the lock, in slices, so a close is noticed.
    sys::PollItem item{fd, !forWrite, forWrite, false, false, false};
    sys::Poll(&item, 1, 100);
  }
}

}  // namespace zepnet
