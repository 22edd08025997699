/*
 * Opens loopback TCP sockets and moves bytes through them with plain system calls, reporting
 * failure as -1 or false. A test gets a descriptor from Listen, Accept or Connect and hands it to
 * the sending, receiving and option functions. Nothing is remembered between calls, so the caller
 * owns each descriptor until it goes to Close or Reset. The receiving functions poll before they
 * read, so a silent peer ends in false instead of a hang.
 */
#include "wirespan/tests/rawpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace rawpeer {

namespace {
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  // Also true for an error or hang-up, which poll reports unasked; the call that follows then
  // finds out which it is.
  return r > 0;
}
}  // namespace

int Listen(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = Loopback(port != nullptr ? *port : 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (port != nullptr) *port = ntohs(a.sin_port);
  return fd;
}

int Accept(int listener, unsigned ms) {
  if (!WaitFor(listener, POLLIN, static_cast<int>(ms))) return -1;
  return ::accept(listener, nullptr, nullptr);
}

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would end the test process.
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool ReceiveExactly(int fd, void* data, size_t n, unsigned ms) {
  char* p = static_cast<char*>(data);
  // One deadline covers the whole call: with ms = 1000 and the first bytes after 400, about 600 ms
  // remain for the rest.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitFor(fd, POLLIN, static_cast<int>(left.count()))) return false;
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WaitClosed(int fd, unsigned ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char sink[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitFor(fd, POLLIN, static_cast<int>(left.count()))) return false;
    ssize_t r = ::recv(fd, sink, sizeof sink, 0);
    if (r < 0 && errno == EINTR) continue;
    // 0 is the end of the stream, a negative result a reset or other error; data that came before
    // was read and dropped.
    if (r <= 0) return true;
  }
}

void SetReceiveBuffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

void SetNoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

void Reset(int fd) {
  if (fd < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset rather than the usual
  // orderly end.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace rawpeer
