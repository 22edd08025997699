/*
 * Opens, drives and ends loopback TCP connections for test peers. The transfer calls turn their
 * time-out into one deadline and loop: they try the socket without blocking and, when nothing
 * moves, let WaitFor poll for the time that is left. They pass MSG_DONTWAIT themselves, so they
 * work alike on the blocking sockets of Connect and the non-blocking ones of StartConnect.
 * Descriptors are plain numbers that the caller owns and ends with Close or Reset.
 */
#include "testing/load/transport/peersocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace peersocket {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `until` (0 when passed).
int Left(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until `until`; the revents seen (0 on time-out).
short WaitFor(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is worked out anew in each round, so a signal that interrupts poll does not
    // lengthen the wait.
    const int r = ::poll(&p, 1, Left(until));
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    // Reported as an event, so that callers can tell a failed poll from a time-out, which is 0.
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace

bool RaiseDescriptorLimit(uint64_t want, std::string* why) {
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
    if (why != nullptr) *why = std::string("getrlimit failed: ") + std::strerror(errno);
    return false;
  }
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur >= want) return true;
  if (lim.rlim_cur == RLIM_INFINITY) return true;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) {
    if (why != nullptr)
      *why = "the hard limit of open descriptors is " + std::to_string(lim.rlim_max) + ", below the " +
             std::to_string(want) + " this case needs (raise it with ulimit -Hn)";
    return false;
  }
  // Only the soft limit is raised, for the whole process, and it is not put back afterwards.
  lim.rlim_cur = want;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    if (why != nullptr) *why = std::string("setrlimit failed: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void NoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int Connect(uint16_t port, int receiveBuffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  NoDelay(fd);
  if (receiveBuffer != 0) SetReceiveBuffer(fd, receiveBuffer);
  sockaddr_in a = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectFrom(uint32_t source, uint16_t port, int receiveBuffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  NoDelay(fd);
  if (receiveBuffer != 0) SetReceiveBuffer(fd, receiveBuffer);
  // Zeroed, so sin_port is 0 and bind lets the system choose the port; only the address is fixed.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in a = Loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int StartConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  NoDelay(fd);
  sockaddr_in a = Loopback(port);
  // EINPROGRESS is the usual answer of a non-blocking connect; the caller learns the outcome later
  // from the socket.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const void* data, size_t n, unsigned ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and could end
    // the test process; with it the call fails and the result is false.
    const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const short ev = WaitFor(fd, POLLOUT, until);
      if (ev == 0 || (ev & (POLLERR | POLLHUP)) != 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes, unsigned ms) {
  return SendAll(fd, bytes.data(), bytes.size(), ms);
}

bool ReadExactly(int fd, void* data, size_t n, unsigned ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // Any event, even an error, leads back to recv, which still hands over data that arrived
    // before the end and then reports the end itself.
    if (WaitFor(fd, POLLIN, until) == 0) return false;
  }
  return true;
}

bool ReadMessage(int fd, peerframe::Header* header, std::vector<uint8_t>* body, unsigned ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  uint8_t head[peerframe::kHeaderSize];
  if (!ReadExactly(fd, head, sizeof head, ms)) return false;
  // The length is checked before the resize, so a header cannot ask for a buffer of up to 4 GiB.
  if (!peerframe::Decode(head, header) || header->bodyLength > peerframe::kMaxBody) return false;
  body->resize(header->bodyLength);
  // The body gets what the header left of the time: of 1000 ms, about 700 if the header took 300.
  return header->bodyLength == 0 || ReadExactly(fd, body->data(), body->size(), static_cast<unsigned>(Left(until)));
}

bool WaitClosed(int fd, unsigned ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  char sink[65536];
  for (;;) {
    const ssize_t r = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (r == 0) return true;
    // Data has to be drained, because recv reports the end of the stream only after everything
    // sent before it.
    if (r > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return true;  // reset
    if (WaitFor(fd, POLLIN, until) == 0) return false;
  }
}

bool StillOpen(int fd, unsigned ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // POLLIN is not asked for, since unread data would wake poll at once. POLLHUP and POLLERR are
    // reported without being asked for.
    const short ev = WaitFor(fd, POLLRDHUP, until);
    if (ev == 0) return true;
    if ((ev & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
  }
}

void SetReceiveBuffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

void Close(int fd) {
  // A negative number is ignored, so the -1 of a failed connect can be passed in.
  if (fd >= 0) ::close(fd);
}

void Reset(int fd) {
  if (fd < 0) return;
  // With lingering on and a time of 0, close discards unsent data and the other side sees a reset
  // instead of a normal end of stream.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

}  // namespace peersocket
