// Linux side of the network layer (see sys.h).
#include "platform/net/sys.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/net/wsaerror.h"

namespace zepnet {
namespace sys {

// Wraps the Linux socket, poll, epoll, eventfd and resolver calls so that callers see plain
// descriptors and Winsock codes. A failing system call leaves its reason in errno, which MapErrno
// translates and Fail negates; a result of zero or more therefore means success in most wrappers,
// while TakeError hands back a positive code. Descriptors made here are non-blocking, so a call
// that has to wait comes back as WSAEWOULDBLOCK and the caller waits through Poll or EpollWait. No
// state is kept between calls.
int MapErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAESHUTDOWN;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
  }
}

namespace {

// Must run straight after the failed call, before anything else can overwrite errno.
int Fail() { return -MapErrno(errno); }

sockaddr_in ToSockaddr(const Addr4& a) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = a.addr;
  sa.sin_port = a.port;
  return sa;
}

Addr4 FromSockaddr(const sockaddr_in& sa) {
  Addr4 a;
  a.addr = sa.sin_addr.s_addr;
  a.port = sa.sin_port;
  return a;
}

// On false, level and name stay unset, so callers have to return before using them.
bool OptionName(Option o, int* level, int* name) {
  switch (o) {
    case Option::ReuseAddr: *level = SOL_SOCKET; *name = SO_REUSEADDR; return true;
    case Option::KeepAlive: *level = SOL_SOCKET; *name = SO_KEEPALIVE; return true;
    case Option::Broadcast: *level = SOL_SOCKET; *name = SO_BROADCAST; return true;
    case Option::SendBuffer: *level = SOL_SOCKET; *name = SO_SNDBUF; return true;
    case Option::ReceiveBuffer: *level = SOL_SOCKET; *name = SO_RCVBUF; return true;
    case Option::NoDelay: *level = IPPROTO_TCP; *name = TCP_NODELAY; return true;
  }
  return false;
}

}  // namespace

int Socket(int type) {
  int t = type == 1 ? SOCK_STREAM : SOCK_DGRAM;
  // The flags are applied in the same call that creates the descriptor, so it cannot leak into a
  // child started by another thread in between.
  int fd = ::socket(AF_INET, t | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd < 0 ? Fail() : fd;
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);  // Linux releases the descriptor even on EINTR
}

int SetOption(int fd, Option o, int value) {
  int level, name;
  if (!OptionName(o, &level, &name)) return -WSAENOPROTOOPT;
  return ::setsockopt(fd, level, name, &value, sizeof(value)) == 0 ? 0 : Fail();
}

int GetOption(int fd, Option o, int* value) {
  int level, name;
  if (!OptionName(o, &level, &name)) return -WSAENOPROTOOPT;
  socklen_t len = sizeof(*value);
  return ::getsockopt(fd, level, name, value, &len) == 0 ? 0 : Fail();
}

int SetLinger(int fd, bool on, int seconds) {
  struct linger l;
  l.l_onoff = on ? 1 : 0;
  l.l_linger = seconds;
  return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0 ? 0 : Fail();
}

// Reading SO_ERROR also clears it, so a second call would report 0 and the caller has to keep the
// result. If getsockopt itself fails, its own code is returned in the same positive form and
// cannot be told from a pending error.
int TakeError(int fd) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return MapErrno(errno);
  return MapErrno(err);
}

int Bind(int fd, const Addr4& a) {
  sockaddr_in sa = ToSockaddr(a);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 ? 0 : Fail();
}

int Listen(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : Fail(); }

int Connect(int fd, const Addr4& a) {
  sockaddr_in sa = ToSockaddr(a);
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : Fail();
}

int Accept(int fd) {
  // On Linux an accepted descriptor does not inherit the listener's non-blocking mode, so it is
  // asked for again here. The peer's address is not collected; PeerName can fetch it later.
  int r = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return r < 0 ? Fail() : r;
}

int LocalName(int fd, Addr4* a) {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail();
  *a = FromSockaddr(sa);
  return 0;
}

int PeerName(int fd, Addr4* a) {
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Fail();
  *a = FromSockaddr(sa);
  return 0;
}

int Shutdown(int fd, int how) { return ::shutdown(fd, how) == 0 ? 0 : Fail(); }

namespace {
// Shared body of ReceiveV and SendV. It makes one transfer, repeated only when a signal
// interrupted it, and may move fewer bytes than the buffers hold; the caller has to carry on from
// the returned count.
long MoveV(int fd, const IoVec* v, int count, bool out) {
  msghdr m;
  std::memset(&m, 0, sizeof(m));
  // Only the size is checked here. The cast below also relies on IoVec keeping iovec's member
  // order, pointer first and length second.
  static_assert(sizeof(IoVec) == sizeof(iovec), "IoVec mirrors iovec");
  m.msg_iov = reinterpret_cast<iovec*>(const_cast<IoVec*>(v));
  m.msg_iovlen = static_cast<size_t>(count);
  ssize_t r;
  do {
    // Without MSG_NOSIGNAL, sending on a broken stream would raise SIGPIPE, which ends the process
    // by default. With it the send fails with EPIPE, reported as WSAESHUTDOWN.
    r = out ? ::sendmsg(fd, &m, MSG_NOSIGNAL) : ::recvmsg(fd, &m, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? Fail() : static_cast<long>(r);
}
}  // namespace

long ReceiveV(int fd, const IoVec* v, int count) { return MoveV(fd, v, count, false); }
long SendV(int fd, const IoVec* v, int count) { return MoveV(fd, v, count, true); }

long ReceiveFrom(int fd, void* buf, size_t len, Addr4* from, bool* truncated) {
  sockaddr_in sa;
  // Zeroed so that `from` reads as address 0, port 0 if the system supplies no sender address, as
  // on a stream.
  std::memset(&sa, 0, sizeof(sa));
  iovec io{buf, len};
  msghdr m;
  std::memset(&m, 0, sizeof(m));
  m.msg_name = &sa;
  m.msg_namelen = sizeof(sa);
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  ssize_t r;
  do {
    r = ::recvmsg(fd, &m, 0);
  } while (r < 0 && errno == EINTR);
  // A failure leaves both `truncated` and `from` untouched. On success `from` may be null but
  // `truncated` may not. The count is what was stored: a 100-byte datagram read into 60 bytes
  // returns 60 with `truncated` set, and the other 40 are gone.
  if (r < 0) return Fail();
  *truncated = (m.msg_flags & MSG_TRUNC) != 0;
  if (from) *from = FromSockaddr(sa);
  return static_cast<long>(r);
}

long SendTo(int fd, const void* buf, size_t len, const Addr4* to) {
  sockaddr_in sa;
  // With a null `to` the datagram goes to the connected peer, and sa is neither filled nor passed.
  if (to) sa = ToSockaddr(*to);
  ssize_t r;
  do {
    r = ::sendto(fd, buf, len, MSG_NOSIGNAL, to ? reinterpret_cast<sockaddr*>(&sa) : nullptr,
                 to ? sizeof(sa) : 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? Fail() : static_cast<long>(r);
}

bool HasInput(int fd) {
  char c;
  // MSG_PEEK leaves the byte queued for the real receive. A result of 0, the end of a stream or an
  // empty datagram, counts as input, and so does a hard error, since a receive would return at
  // once in those cases too.
  ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int Poll(PollItem* items, size_t count, int timeoutMs) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = items[i].fd;
    // poll reports errors and hang-ups without being asked, so an item that wants neither
    // direction can still come back as failed.
    fds[i].events = static_cast<short>((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  int r = ::poll(fds.data(), fds.size(), timeoutMs);
  if (r < 0) r = 0;  // interrupted: nothing ready yet
  // Counts items, not conditions: one that is both readable and writable adds 1, and so does one
  // that only failed.
  int ready = 0;
  for (size_t i = 0; i < count; ++i) {
    short ev = fds[i].revents;
    items[i].readable = (ev & POLLIN) != 0;
    items[i].writable = (ev & POLLOUT) != 0;
    items[i].failed = (ev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (ev != 0) ++ready;
  }
  return ready;
}

int EpollCreate() {
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  return ep < 0 ? Fail() : ep;
}

int EpollAdd(int ep, int fd, uint64_t data) {
  epoll_event ev;
  std::memset(&ev, 0, sizeof(ev));
  // Both directions are registered once, so the interest set need not change as operations come
  // and go. Edge triggering reports new readiness only, so whoever handles an event has to
  // continue until the call would block, or remember that more may be left.
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = data;
  return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : Fail();
}

void EpollRemove(int ep, int fd) {
  epoll_event ev;
  std::memset(&ev, 0, sizeof(ev));
  ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, &ev);
}

int EpollWait(int ep, Event* events, int max, int timeoutMs) {
  epoll_event raw[64];
  // raw holds 64 entries, so a larger `max` is cut down; events beyond that stay ready in the
  // kernel for the next wait.
  if (max > 64) max = 64;
  int n = ::epoll_wait(ep, raw, max, timeoutMs);
  if (n < 0) return 0;
  for (int i = 0; i < n; ++i) {
    events[i].data = raw[i].data.u64;
    // A peer's half-close counts as input because a read will then find the end of the stream. It
    // sets `in` and `hangup` but not `failed`, which is kept for EPOLLERR and EPOLLHUP.
    events[i].in = (raw[i].events & (EPOLLIN | EPOLLRDHUP)) != 0;
    events[i].out = (raw[i].events & EPOLLOUT) != 0;
    events[i].failed = (raw[i].events & (EPOLLERR | EPOLLHUP)) != 0;
    events[i].hangup = (raw[i].events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0;
  }
  return n;
}

int EventCreate() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd < 0 ? Fail() : fd;
}

void EventSignal(int fd) {
  uint64_t one = 1;
  // Adds 1 to the eventfd's counter. The write can be refused when the counter is full, but the
  // descriptor is readable then, so the wake-up is not lost and the result can be ignored.
  ssize_t r = ::write(fd, &one, sizeof(one));
  (void)r;
}

void EventDrain(int fd) {
  uint64_t v;
  // One read takes the whole counter and resets it to zero, so three signals before a drain cause
  // a single wake-up. With nothing signalled it returns at once, the descriptor being
  // non-blocking.
  ssize_t r = ::read(fd, &v, sizeof(v));
  (void)r;
}

int ResolveIPv4(const char* name, uint32_t* out, int max) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type, which
  // would use up `max` with duplicates.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) return rc == EAI_AGAIN ? -WSATRY_AGAIN : -WSAHOST_NOT_FOUND;
  int n = 0;
  for (addrinfo* a = found; a != nullptr && n < max; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
      out[n++] = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
  }
  ::freeaddrinfo(found);
  return n > 0 ? n : -WSAHOST_NOT_FOUND;
}

int ReverseIPv4(uint32_t addr, char* out, size_t size) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  // NI_NAMEREQD makes an address without a name fail; otherwise its numeric text would be returned
  // as if it were a name.
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, out,
                               static_cast<socklen_t>(size), nullptr, 0, NI_NAMEREQD);
  if (rc == 0) return 0;
  return rc == EAI_AGAIN ? -WSATRY_AGAIN : -WSAHOST_NOT_FOUND;
}

}  // namespace sys
}  // namespace zepnet
