/*
 * Accepts loopback connections and echoes data requests on a single epoll thread. Start opens the
 * listener, the epoll instance and a wake eventfd, then launches Run, which owns the connections.
 * Received bytes gather in Conn::in, Serve turns the whole messages there into replies in
 * Conn::out, and Flush sends those, asking for EPOLLOUT only while the socket takes no more. Stop
 * wakes Run through the eventfd and joins it before closing the shared descriptors, so the
 * connections need no lock.
 */
#include "bench/transport/plainecho.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "testing/load/transport/peerframe.h"

namespace {

// Both buffers are consumed from the front by an index, so a partial parse or send moves no bytes.
// wantOut mirrors the EPOLLOUT interest registered with epoll and changes only through Watch.
struct Conn {
  int fd;
  std::vector<uint8_t> in;
  size_t inAt = 0;  // parsed up to here
  std::vector<uint8_t> out;
  size_t outAt = 0;
  bool wantOut = false;
};

// Epoll is level-triggered here: EPOLLOUT left on with nothing to send would wake the loop without
// end.
void Watch(int epoll, Conn& c, bool out) {
  if (c.wantOut == out) return;
  c.wantOut = out;
  epoll_event ev{};
  ev.events = EPOLLIN | (out ? EPOLLOUT : 0u);
  ev.data.fd = c.fd;
  ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

// Writes what is pending; false when the connection failed.
bool Flush(int epoll, Conn& c) {
  while (c.outAt < c.out.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the process.
    const ssize_t r = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      c.outAt += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Watch(epoll, c, true);
      return true;
    }
    return false;
  }
  c.out.clear();
  c.outAt = 0;
  Watch(epoll, c, false);
  return true;
}

// Answers every whole request in the input; false on a framing error.
bool Serve(Conn& c, std::atomic<uint64_t>* answered) {
  for (;;) {
    // With a 28-byte header and 64-byte bodies a request is 92 bytes: of 100 bytes received, 92
    // are answered and 8 wait for the next read.
    const size_t have = c.in.size() - c.inAt;
    if (have < peerframe::kHeaderSize) break;
    const uint8_t* at = c.in.data() + c.inAt;
    peerframe::Header h;
    // An oversized length is refused from the header alone, before its body is waited for.
    if (!peerframe::Decode(at, &h) || h.bodyLength > peerframe::kMaxBody) return false;
    if (have < peerframe::kHeaderSize + h.bodyLength) break;
    if (h.kind == peerframe::kKindData && h.reply == 0) {
      peerframe::Header r = h;
      r.reply = 1;
      r.status = 0;
      r.version = 1;
      r.minVersion = 1;
      peerframe::AppendMessage(&c.out, r, at + peerframe::kHeaderSize, h.bodyLength);
      answered->fetch_add(1, std::memory_order_relaxed);
    }
    c.inAt += peerframe::kHeaderSize + h.bodyLength;
  }
  if (c.inAt == c.in.size()) {
    c.in.clear();
    c.inAt = 0;
  } else if (c.inAt > 65536) {
    // Erasing shifts the remaining bytes, so it waits until more than 64 KiB have been consumed.
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(c.inAt));
    c.inAt = 0;
  }
  return true;
}

}  // namespace

CPlainEchoServer::~CPlainEchoServer() { Stop(); }

bool CPlainEchoServer::Start(uint16_t* port) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (m_listener < 0) return false;
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is still 0 from the memset, so bind picks a free one and getsockname reads it back.
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, SOMAXCONN) != 0 ||
      ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  *port = ntohs(a.sin_port);
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = m_listener;
  ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &ev);
  ev.data.fd = m_wake;
  ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
  // Started last, because Run uses the three descriptors without a lock.
  m_thread = std::thread([this] { Run(); });
  return true;
}

// Also cleans up after a Start that failed halfway; a second call finds no joinable thread and
// only -1 descriptors.
void CPlainEchoServer::Stop() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
  }
  for (int* fd : {&m_listener, &m_epoll, &m_wake}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void CPlainEchoServer::Run() {
  std::unordered_map<int, std::unique_ptr<Conn>> conns;
  std::vector<epoll_event> events(256);
  uint8_t buffer[65536];
  // Destroys the Conn, so a reference to it must not be used afterwards.
  auto drop = [&](int fd) {
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    conns.erase(fd);
  };
  for (;;) {
    const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), -1);
    for (int e = 0; e < n; ++e) {
      const int fd = events[e].data.fd;
      if (fd == m_wake) {
        for (auto& [cfd, c] : conns) ::close(cfd);
        return;
      }
      if (fd == m_listener) {
        for (;;) {
          const int s = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (s < 0) break;
          auto c = std::make_unique<Conn>();
          c->fd = s;
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.fd = s;
          ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, s, &ev);
          conns[s] = std::move(c);
        }
        continue;
      }
      auto it = conns.find(fd);
      if (it == conns.end()) continue;
      Conn& c = *it->second;
      if ((events[e].events & EPOLLOUT) != 0 && !Flush(m_epoll, c)) {
        drop(fd);
        continue;
      }
      if ((events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) continue;
      bool alive = true;
      for (;;) {
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r > 0) {
          c.in.insert(c.in.end(), buffer, buffer + r);
          // A short read means the socket is drained for now; epoll reports it again if more
          // arrives.
          if (static_cast<size_t>(r) < sizeof buffer) break;
          continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        alive = false;  // end of stream or error
        break;
      }
      if (!alive || !Serve(c, &m_answered) || !Flush(m_epoll, c)) drop(fd);
    }
  }
}
