/*
 * Generates request load on up to four threads and merges their results after joining them; each
 * thread has its own worker, epoll set and result slot, so no locking is needed. A worker first
 * queues a full window on each open connection, and from then on replies drive the load: Consume
 * pairs a finished reply with the oldest send time and queues the next request, which Flush writes
 * out. Pairing goes by order alone, so the server has to answer each connection's requests in
 * sequence.
 */
#include "bench/transport/benchclient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "testing/load/transport/peerframe.h"
#include "testing/load/transport/peersocket.h"

namespace benchclient {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kMaxThreads = 4;

struct Conn {
  int fd = -1;
  // One entry per request still unanswered, oldest first.
  std::deque<Clock::time_point> sent;
  std::vector<uint8_t> out;
  // Bytes of out before this offset are already sent.
  size_t outAt = 0;
  uint8_t head[peerframe::kHeaderSize];
  // At kHeaderSize the header has been checked and bodyLeft is valid; it returns to 0 after each
  // complete reply.
  size_t headHave = 0;
  uint32_t bodyLeft = 0;
  uint32_t sequence = 0;
  // Mirrors whether EPOLLOUT is registered, so epoll_ctl is called only when that changes.
  bool wantOut = false;
  bool failed = false;
};

struct Share {
  std::vector<uint32_t> latencies;  // microseconds, measured window only
  uint64_t roundTrips = 0;
  uint64_t errors = 0;
};

class Worker {
 public:
  Worker(const Case& c, uint32_t connections, Clock::time_point measureFrom, Clock::time_point until)
      : m_case(c), m_count(connections), m_from(measureFrom), m_until(until) {
    m_body.assign(c.bodySize, 0x42);
  }
  void Run(Share* share);

 private:
  void Frame(Conn& c);
  bool Flush(Conn& c);
  bool Consume(Conn& c, const uint8_t* p, size_t n, Share* share);

  // Held by reference, so the caller's Case must outlive the worker; the free Run ensures this by
  // joining before it returns.
  const Case& m_case;
  const uint32_t m_count;
  const Clock::time_point m_from, m_until;
  std::vector<uint8_t> m_body;
  int m_epoll = -1;
};

void Worker::Frame(Conn& c) {
  // The buffer is rewound only once everything in it is sent; until then new requests are appended
  // behind the unsent bytes.
  if (c.outAt == c.out.size()) {
    c.out.clear();
    c.outAt = 0;
  }
  peerframe::Header h;
  h.sequence = ++c.sequence;
  peerframe::AppendMessage(&c.out, h, m_body.data(), m_body.size());
  // The clock starts when the request is queued, so time spent waiting in out for socket space
  // counts as latency.
  c.sent.push_back(Clock::now());
}

bool Worker::Flush(Conn& c) {
  while (c.outAt < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error for this connection instead
    // of a SIGPIPE that would end the process.
    const ssize_t r = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      c.outAt += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  // EPOLLOUT is requested only while bytes are left over. Epoll is level-triggered here, so
  // leaving it on for a writable socket would wake the loop constantly.
  const bool want = c.outAt < c.out.size();
  if (want != c.wantOut) {
    c.wantOut = want;
    epoll_event ev{};
    ev.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    ev.data.ptr = &c;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
  }
  return true;
}

// Parses a byte stream whose reads may split a reply or hold several, keeping the position in c.
// With a 28-byte header and a 64-byte body, a 100-byte read finishes one 92-byte reply and leaves
// 8 bytes of the next header in head. False means the connection can no longer be used.
bool Worker::Consume(Conn& c, const uint8_t* p, size_t n, Share* share) {
  while (n > 0) {
    if (c.headHave < peerframe::kHeaderSize) {
      const size_t take = std::min(n, peerframe::kHeaderSize - c.headHave);
      std::copy(p, p + take, c.head + c.headHave);
      c.headHave += take;
      p += take;
      n -= take;
      if (c.headHave < peerframe::kHeaderSize) break;
      peerframe::Header h;
      // An empty sent queue means a reply nobody asked for, and rejecting it here also protects
      // the front() call below.
      if (!peerframe::Decode(c.head, &h) || h.reply != 1 || h.status != 0 || h.bodyLength != m_case.bodySize ||
          c.sent.empty())
        return false;
      c.bodyLeft = h.bodyLength;
    }
    const size_t take = std::min<size_t>(n, c.bodyLeft);
    c.bodyLeft -= static_cast<uint32_t>(take);
    p += take;
    n -= take;
    // Also reached straight after the header when the body size is 0, so empty bodies complete
    // without needing more input.
    if (c.bodyLeft == 0) {
      const Clock::time_point now = Clock::now();
      // The arrival time decides: a request queued during warm-up but answered after it is counted
      // with its full latency.
      if (now >= m_from) {
        ++share->roundTrips;
        share->latencies.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - c.sent.front()).count()));
      }
      c.sent.pop_front();
      c.headHave = 0;
      if (now < m_until) Frame(c);
    }
  }
  return true;
}

void Worker::Run(Share* share) {
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  // Sized once and never grown, because epoll holds pointers to the elements.
  std::vector<Conn> conns(m_count);
  for (Conn& c : conns) {
    c.fd = peersocket::Connect(m_case.port);
    if (c.fd < 0) {
      c.failed = true;
      ++share->errors;
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &c;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
  }
  for (Conn& c : conns) {
    if (c.failed) continue;
    for (uint32_t k = 0; k < m_case.window; ++k) Frame(c);
    if (!Flush(c)) c.failed = true;
  }
  std::vector<epoll_event> events(64);
  std::vector<uint8_t> buffer(1 << 16);
  while (Clock::now() < m_until) {
    // The 10 ms timeout lets the loop notice the end time even when no socket has anything to
    // report.
    const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 10);
    for (int e = 0; e < n; ++e) {
      Conn& c = *static_cast<Conn*>(events[e].data.ptr);
      if (c.failed) continue;
      bool ok = true;
      // Hang-ups and errors also go through recv, so replies already received are consumed before
      // the 0 or the error ends the connection.
      if ((events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        for (;;) {
          const ssize_t r = ::recv(c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (r > 0) {
            if (!Consume(c, buffer.data(), static_cast<size_t>(r), share)) {
              ok = false;
              break;
            }
            // A short read suggests the socket is drained, which saves a recv; if more arrives,
            // level-triggered epoll reports it again.
            if (static_cast<size_t>(r) < buffer.size()) break;
            continue;
          }
          if (r < 0 && errno == EINTR) continue;
          if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          ok = false;
          break;
        }
      }
      // Sends what Consume just queued, and resumes a partial write when the event was EPOLLOUT.
      if (ok) ok = Flush(c);
      if (!ok) {
        c.failed = true;
        ++share->errors;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
      }
    }
  }
  for (Conn& c : conns)
    if (c.fd >= 0) ::close(c.fd);
  ::close(m_epoll);
}

}  // namespace

Outcome Run(const Case& c) {
  const uint32_t threads = std::min(c.connections, kMaxThreads);
  std::vector<Share> shares(threads);
  std::vector<std::thread> pool;
  const Clock::time_point start = Clock::now();
  const auto from = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.warmupSeconds));
  const auto until = from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.seconds));
  for (uint32_t t = 0; t < threads; ++t) {
    // The remainder goes to the first threads: 10 connections on 4 threads become 3, 3, 2 and 2.
    // With no connections the loop does not run, so nothing is divided by zero.
    const uint32_t count = c.connections / threads + (t < c.connections % threads ? 1 : 0);
    pool.emplace_back([&, t, count] { Worker(c, count, from, until).Run(&shares[t]); });
  }
  for (std::thread& t : pool) t.join();
  Outcome o;
  std::vector<uint32_t> all;
  for (Share& s : shares) {
    o.roundTrips += s.roundTrips;
    o.errors += s.errors;
    all.insert(all.end(), s.latencies.begin(), s.latencies.end());
  }
  o.roundTripsPerSecond = o.roundTrips / c.seconds;
  if (!all.empty()) {
    auto at = [&](double q) {
      // The rank is rounded down: for 1000 samples, 0.99 * 999 = 989.01 picks index 989.
      // nth_element only reorders the samples, so the second call still works on the full set.
      const size_t k = std::min(all.size() - 1, static_cast<size_t>(q * (all.size() - 1)));
      std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
      return static_cast<double>(all[k]);
    };
    o.medianMicros = at(0.5);
    o.p99Micros = at(0.99);
  }
  return o;
}

}  // namespace benchclient
