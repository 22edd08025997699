/*
 * Drives many client connections from one thread over epoll, sends numbered requests with computed
 * bodies and checks that the replies come back in order, byte for byte. Run opens the connections
 * and waits for the plan's gate before any request goes out. From then on Write frames requests up
 * to the window and sends them, while Read feeds Consume, which matches replies against the
 * outstanding queue and makes room for more. A connection ends through Finish, either complete or
 * after a Fault, and the loop runs until none is open or the time limit passes.
 */
#include "testing/load/transport/echoload.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "testing/load/transport/peerframe.h"
#include "testing/load/transport/peersocket.h"

namespace echoload {

namespace {

constexpr uint16_t kCode = 100;
constexpr size_t kOutputHigh = 256 * 1024;  // stop framing more above this

// State of one connection. Bytes of `out` before outAt are already sent; headHave below the header
// size means a header is being read, otherwise a body is.
struct Conn {
  int fd = -1;
  uint32_t index = 0;
  uint32_t window = 1;
  uint32_t next = 0;  // next request to frame
  // Replies are expected in this order, so the front is the request the next reply must answer.
  std::deque<uint32_t> outstanding;  // requests framed, reply not yet read
  // (whether it is a request, bytes of it still in `out`)
  std::deque<std::pair<bool, size_t>> unsent;
  std::vector<uint8_t> out;
  size_t outAt = 0;
  uint8_t head[peerframe::kHeaderSize];
  size_t headHave = 0;
  peerframe::Header reply;
  uint32_t bodyHave = 0;
  bool connected = false;
  bool complete = false;  // every reply is in
  bool ended = false;
  bool wantOut = false;
};

// Request 0 travels as sequence 1, request 1 as sequence 2.
uint32_t Sequence(uint32_t i) { return i + 1; }

class Driver {
 public:
  Driver(const Plan& plan, Result* result) : m_plan(plan), m_result(result) {}
  void Run();

 private:
  void Fault(Conn& c, const std::string& what);
  void Finish(Conn& c);
  void Watch(Conn& c, bool out);
  void OnConnected(Conn& c);
  void Frame(Conn& c);
  void AnswerKeepAlive(Conn& c, uint32_t sequence);
  void Write(Conn& c);
  void Read(Conn& c);
  bool Consume(Conn& c, const uint8_t* p, size_t n);
  // Whether the connection frames another request once its window has room.
  bool Wants(const Conn& c) const { return c.next < m_plan.requests || m_more; }

  // Held by reference, so the plan must outlive the driver.
  const Plan& m_plan;
  Result* m_result;
  // Epoll events carry an index into this vector.
  std::vector<Conn> m_conns;
  int m_epoll = -1;
  // Connections not yet ended; the loop in Run stops at 0.
  uint32_t m_open = 0;
  bool m_traffic = false;
  // The plan's keepGoing, read once per turn of the loop and kept false once
  // it turned false. A connection decides whether it is done and whether it
  // frames another request from this one value: asked twice, the answer
  // could turn between the two questions and leave a connection that neither
  // ended nor sent anything more, waiting for a reply that never comes.
  bool m_more = false;
  std::vector<uint8_t> m_body;
};

// Counts the fault, keeps the text of the first one only, and closes the connection. Callers must
// return without using the socket again.
void Driver::Fault(Conn& c, const std::string& what) {
  ++m_result->faults;
  if (m_result->firstFault.empty())
    m_result->firstFault = "connection " + std::to_string(c.index) + ": " + what;
  Finish(c);
}

void Driver::Finish(Conn& c) {
  if (c.ended) return;
  c.ended = true;
  if (c.fd >= 0) {
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
  }
  --m_open;
}

// Switches interest in writability. It is wanted only while connecting or while output is stuck:
// an idle socket is nearly always writable and would wake the loop on each turn.
void Driver::Watch(Conn& c, bool out) {
  if (c.ended || c.wantOut == out) return;
  c.wantOut = out;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | (out ? EPOLLOUT : 0u);
  ev.data.u32 = c.index;
  ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

void Driver::OnConnected(Conn& c) {
  int error = 0;
  socklen_t len = sizeof error;
  // A non-blocking connect reports its outcome here; writability alone does not mean success.
  if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    Fault(c, std::string("connect failed: ") + std::strerror(error));
    return;
  }
  c.connected = true;
  ++m_result->connected;
  Watch(c, false);
}

// Appends requests to the output until the window is full, nothing more is wanted, or enough bytes
// wait. The byte limit is tested before framing, so the last request may push the output past it.
void Driver::Frame(Conn& c) {
  while (Wants(c) && c.outstanding.size() < c.window &&
         c.out.size() - c.outAt < kOutputHigh) {
    const uint32_t i = c.next++;
    ++m_result->requested;
    const uint32_t size = m_plan.size(c.index, i);
    m_body.resize(size);
    for (uint32_t k = 0; k < size; ++k) m_body[k] = BodyByte(m_plan.salt, c.index, i, k);
    // The buffer is reset only when fully sent, which keeps outAt valid and stops it growing for
    // ever.
    if (c.outAt == c.out.size()) {
      c.out.clear();
      c.outAt = 0;
    }
    peerframe::Header h;
    h.code = kCode;
    h.sequence = Sequence(i);
    peerframe::AppendMessage(&c.out, h, m_body.data(), size);
    c.outstanding.push_back(i);
    c.unsent.emplace_back(true, peerframe::kHeaderSize + size);
  }
}

void Driver::AnswerKeepAlive(Conn& c, uint32_t sequence) {
  if (c.outAt == c.out.size()) {
    c.out.clear();
    c.outAt = 0;
  }
  peerframe::Header h;
  h.kind = peerframe::kKindKeepAlive;
  h.code = 1;
  h.reply = 1;
  h.sequence = sequence;
  peerframe::AppendMessage(&c.out, h, nullptr, 0);
  // Marked false so that its bytes are accounted for in `unsent` without counting as a sent
  // request.
  c.unsent.emplace_back(false, peerframe::kHeaderSize);
  ++m_result->keepAlives;
}

// Sends until the output is empty or the socket is full. In the second case EPOLLOUT is switched
// on, and Run calls back here when there is room.
void Driver::Write(Conn& c) {
  Frame(c);
  while (c.outAt < c.out.size()) {
    const ssize_t r = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      c.outAt += static_cast<size_t>(r);
      size_t n = static_cast<size_t>(r);
      // Spreads the sent bytes over the queued messages. With 100 and 50 bytes queued, a send of
      // 120 finishes the first and leaves 30 of the second.
      while (n > 0 && !c.unsent.empty()) {
        const size_t take = std::min(n, c.unsent.front().second);
        c.unsent.front().second -= take;
        n -= take;
        if (c.unsent.front().second == 0) {
          if (c.unsent.front().first) ++m_result->sent;
          c.unsent.pop_front();
        }
      }
      // Draining may have lifted the byte limit that stopped framing, so try again before leaving.
      if (c.outAt == c.out.size()) Frame(c);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Watch(c, true);
      return;
    }
    Fault(c, std::string("send failed: ") + std::strerror(errno));
    return;
  }
  Watch(c, false);
}

// Takes received bytes in pieces of any size, keeping partial headers and bodies in the connection
// between calls. Returns false once the connection has ended, by a fault or by completion.
bool Driver::Consume(Conn& c, const uint8_t* p, size_t n) {
  while (n > 0) {
    if (c.headHave < peerframe::kHeaderSize) {
      const size_t take = std::min(n, peerframe::kHeaderSize - c.headHave);
      std::memcpy(c.head + c.headHave, p, take);
      c.headHave += take;
      p += take;
      n -= take;
      if (c.headHave < peerframe::kHeaderSize) break;
      if (!peerframe::Decode(c.head, &c.reply)) {
        Fault(c, "reply header with a bad checksum");
        return false;
      }
      // Handled before the outstanding check, because a keep-alive may come when no reply is due.
      if (c.reply.kind == peerframe::kKindKeepAlive && c.reply.reply == 0 && c.reply.code == 1 &&
          c.reply.bodyLength == 0) {
        // The host's keep-alive: answered like any peer answers it.
        c.headHave = 0;
        AnswerKeepAlive(c, c.reply.sequence);
        continue;
      }
      if (c.outstanding.empty()) {
        Fault(c, "a reply nobody asked for (sequence " + std::to_string(c.reply.sequence) + ")");
        return false;
      }
      const uint32_t i = c.outstanding.front();
      const uint32_t size = m_plan.size(c.index, i);
      if (c.reply.reply != 1 || c.reply.status != 0 || c.reply.kind != peerframe::kKindData ||
          c.reply.code != kCode || c.reply.sequence != Sequence(i) || c.reply.bodyLength != size ||
          c.reply.headerLength != peerframe::kHeaderSize) {
        Fault(c, "request " + std::to_string(i) + ": unexpected reply header (reply " +
                     std::to_string(c.reply.reply) + ", status " + std::to_string(c.reply.status) + ", kind " +
                     std::to_string(c.reply.kind) + ", sequence " + std::to_string(c.reply.sequence) + ", length " +
                     std::to_string(c.reply.bodyLength) + " of " + std::to_string(size) + ")");
        return false;
      }
      c.bodyHave = 0;
    }
    // Reached in the same pass as a finished header, even with no bytes left, so a reply with an
    // empty body completes at once.
    const uint32_t i = c.outstanding.front();
    // Stops at the end of this body: with 4 of 10 bytes read and 9 at hand, 6 are taken and 3
    // begin the next header.
    const size_t take = std::min<size_t>(n, c.reply.bodyLength - c.bodyHave);
    for (size_t k = 0; k < take; ++k) {
      if (p[k] != BodyByte(m_plan.salt, c.index, i, c.bodyHave + static_cast<uint32_t>(k))) {
        Fault(c, "request " + std::to_string(i) + ": body byte " + std::to_string(c.bodyHave + k) + " differs");
        return false;
      }
    }
    c.bodyHave += static_cast<uint32_t>(take);
    p += take;
    n -= take;
    if (c.bodyHave == c.reply.bodyLength) {
      c.outstanding.pop_front();
      c.headHave = 0;
      ++m_result->answered;
      if (m_plan.answeredSoFar != nullptr) m_plan.answeredSoFar->fetch_add(1);
      // Only marked here; the loop goes on so that bytes behind the last reply are still examined.
      if (c.outstanding.empty() && !Wants(c)) c.complete = true;
    }
  }
  if (c.complete) {
    // What came with the last reply was looked at: a keep-alive is fine, a
    // reply more is a fault.
    ++m_result->completed;
    Finish(c);
    return false;
  }
  return true;
}

// Reads until the socket is empty. An orderly close by the server counts as a fault, since a
// completed connection has already been closed from this side.
void Driver::Read(Conn& c) {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t r = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (r > 0) {
      if (!Consume(c, buffer, static_cast<size_t>(r))) return;
      continue;
    }
    if (r == 0) {
      Fault(c, "closed by the server after " + std::to_string(c.next - c.outstanding.size()) + " replies");
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    Fault(c, std::string("receive failed: ") + std::strerror(errno));
    return;
  }
  // Room in the window again: frame and send more.
  if (m_traffic && !c.ended) Write(c);
}

void Driver::Run() {
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(m_plan.limitMs);
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  // Sized once before the loop, so references into it stay valid.
  m_conns.resize(m_plan.connections);
  for (uint32_t k = 0; k < m_plan.connections; ++k) {
    Conn& c = m_conns[k];
    c.index = k;
    // A window of 0 would never let a request be framed.
    c.window = std::max(1u, m_plan.window(k));
    c.fd = peersocket::StartConnect(m_plan.port);
    // Counted before the failure check, because Fault goes through Finish, which takes one off
    // again.
    ++m_open;
    if (c.fd < 0) {
      Fault(c, std::string("socket or connect failed: ") + std::strerror(errno));
      continue;
    }
    epoll_event ev{};
    // EPOLLOUT signals that the connect has finished; wantOut must mirror it or Watch would skip
    // switching it off.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    ev.data.u32 = k;
    c.wantOut = true;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
  }
  std::vector<epoll_event> events(256);
  m_more = m_plan.keepGoing();
  while (m_open > 0) {
    // Once false, the plan is not asked again.
    if (m_more) m_more = m_plan.keepGoing();
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) {
      m_result->timedOut = true;
      break;
    }
    // The gate is asked only after the count is reached, and again on later turns while it says
    // no.
    if (!m_traffic && m_result->connected + m_result->faults >= m_plan.connections && m_plan.gate()) {
      // Every connection is open (or failed): the requests start.
      m_traffic = true;
      for (Conn& c : m_conns)
        if (!c.ended) Write(c);
      continue;
    }
    // The added 1 covers the truncation: with 0.4 ms left the cast gives 0, and the wait becomes 1
    // ms instead of a busy spin.
    const int wait = static_cast<int>(
        std::min<int64_t>(m_traffic ? 100 : 5, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));
    const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), wait);
    for (int e = 0; e < n; ++e) {
      Conn& c = m_conns[events[e].data.u32];
      if (c.ended) continue;
      const uint32_t ev = events[e].events;
      if (!c.connected) {
        if ((ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) OnConnected(c);
        continue;
      }
      if ((ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) Read(c);
      // Read may have ended the connection, so its state is tested again.
      if (!c.ended && m_traffic && (ev & EPOLLOUT) != 0) Write(c);
    }
  }
  // Only a timeout leaves connections open here; each counts as one fault.
  for (Conn& c : m_conns) {
    if (c.ended) continue;
    ++m_result->faults;
    if (m_result->firstFault.empty())
      m_result->firstFault = "connection " + std::to_string(c.index) + ": unfinished when the time ran out (" +
                             std::to_string(c.next - c.outstanding.size()) + " replies, " +
                             std::to_string(c.outstanding.size()) + " outstanding, " +
                             std::to_string(c.out.size() - c.outAt) + " bytes unsent)";
    ::close(c.fd);
    c.fd = -1;
  }
  ::close(m_epoll);
  m_result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Computes a body byte from its position, so sender and checker need no stored copy. The
// arithmetic wraps at 32 bits, and the shifts fold high bits into the byte kept: with the other
// inputs 0, salt 256 gives 256 ^ 1 = 257, stored as 1.
uint8_t BodyByte(uint32_t salt, uint32_t c, uint32_t i, uint32_t k) {
  uint32_t x = (k * 0x9E3779B1u) ^ (i * 0x85EBCA77u) ^ (c * 0xC2B2AE3Du) ^ salt;
  x ^= x >> 15;
  return static_cast<uint8_t>(x ^ (x >> 8));
}

std::string Result::Describe() const {
  return std::to_string(connected) + " connected, " + std::to_string(completed) + " completed, " +
         std::to_string(sent) + " requests sent, " + std::to_string(answered) + " answered, " +
         std::to_string(faults) + " faults" + (timedOut ? " (time ran out)" : "") +
         (firstFault.empty() ? "" : "; first: " + firstFault) + "; " + std::to_string(seconds) + " s";
}

// Blocks the calling thread until the load has ended or timed out.
Result Run(const Plan& plan) {
  Result result;
  Driver driver(plan, &result);
  driver.Run();
  return result;
}

}  // namespace echoload
