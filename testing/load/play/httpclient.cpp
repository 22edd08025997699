/*
 * Plain-socket clients for the media player server, all over loopback. StatusLine and OpensStream
 * collect bytes until the blank line that ends a response head. WellBehaved builds on StatusLine,
 * then leaves its socket to a reader thread that counts what arrives. ConnectionFlood runs
 * connects on a thread of its own and reports through atomics. Both classes stop by setting a flag
 * and joining, so their destructors wait for the thread.
 */
#include "testing/load/play/httpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "platform/wmf/asfobjects.h"
#include "testing/load/transport/peersocket.h"

namespace playload {

namespace {

constexpr unsigned kWaitMs = 15000;

// The limit holds for each later recv on the socket, not for a whole exchange. 1500 ms becomes 1 s
// and 500000 us; 0 would mean no time-out at all.
void ReceiveTimeout(int fd, unsigned ms) {
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

std::string StatusLine(int fd, unsigned ms, std::string* rest) {
  ReceiveTimeout(fd, ms);
  std::string in;
  char chunk[4096];
  while (in.find("\r\n\r\n") == std::string::npos && in.size() < 65536) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    in.append(chunk, static_cast<size_t>(n));
  }
  // *rest is left untouched when the head never ended. The first line is then whatever came before
  // a line break, or all of the input if there was none.
  const size_t end = in.find("\r\n\r\n");
  if (rest != nullptr && end != std::string::npos) *rest = in.substr(end + 4);
  return in.substr(0, in.find("\r\n"));
}

bool Sends(int fd, const std::string& text) { return peersocket::SendAll(fd, text.data(), text.size(), kWaitMs); }

bool Ok(const std::string& status) { return status.rfind("HTTP/1.0 200", 0) == 0; }

std::string GetRequest(uint16_t port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: load\r\n\r\n";
}

bool OpensStream(uint16_t port, const std::string& path, unsigned ms) {
  using Clock = std::chrono::steady_clock;
  // One deadline is shared by the connect and each wait for data, so slow steps use up the time of
  // later ones.
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  const auto left = [&] {
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return d > 0 ? static_cast<int>(d) : 0;
  };
  const int fd = peersocket::StartConnect(port);
  if (fd < 0) return false;
  bool ok = false;
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  // A writable socket only says the connect is over; SO_ERROR tells whether it succeeded.
  if (::poll(&p, 1, left()) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 &&
      Sends(fd, GetRequest(port, path))) {
    std::string in;
    char chunk[4096];
    const wmf::asf::Guid& headerGuid = wmf::asf::kHeaderObject;
    for (;;) {
      const size_t end = in.find("\r\n\r\n");
      // The GUID takes 16 bytes, so with the blank line at offset 100 the check waits for 120
      // bytes.
      if (end != std::string::npos && in.size() >= end + 4 + sizeof headerGuid) {
        const auto* body = reinterpret_cast<const uint8_t*>(in.data() + end + 4);
        ok = Ok(in.substr(0, in.find("\r\n"))) && wmf::asf::Is(body, headerGuid);
        break;
      }
      pollfd r{fd, POLLIN, 0};
      if (in.size() > 65536 || ::poll(&r, 1, left()) != 1) break;
      // MSG_DONTWAIT keeps a false wake-up from blocking past the deadline; EAGAIN and EINTR just
      // poll again.
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) in.append(chunk, static_cast<size_t>(n));
    }
  }
  peersocket::Close(fd);
  return ok;
}

ConnectionFlood::ConnectionFlood(uint16_t port, size_t held, unsigned maxMs, size_t maxCount) {
  m_thread = std::thread([=] { Run(port, held, maxMs, maxCount); });
}

ConnectionFlood::~ConnectionFlood() { Stop(); }

void ConnectionFlood::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

// Zero until Run has ended, as the duration is stored only then; call Stop first.
double ConnectionFlood::PerSecond() const {
  const double seconds = m_seconds.load();
  return seconds > 0 ? static_cast<double>(m_count.load()) / seconds : 0;
}

void ConnectionFlood::Run(uint16_t port, size_t held, unsigned maxMs, size_t maxCount) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto until = start + std::chrono::milliseconds(maxMs);
  std::deque<int> open;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint32_t source = 0;
  size_t count = 0, failed = 0;
  while (!m_stop && count < maxCount) {
    // The clock is read once every 64 connects.
    if (count % 64 == 0 && Clock::now() >= until) break;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      // Out of descriptors: the oldest connection is given up for another try, which is not
      // counted. With none left to give up, the flood ends.
      if (open.empty()) break;
      peersocket::Reset(open.front());
      open.pop_front();
      continue;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000101u + source);
    source = (source + 1) % 200;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
      ::close(fd);
      ++failed;
    } else {
      open.push_back(fd);
    }
    ++count;
    if (count % 64 == 0) m_count = count;
    while (open.size() > held) {
      peersocket::Reset(open.front());
      open.pop_front();
    }
  }
  m_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m_count = count;
  m_failed = failed;
  for (int fd : open) peersocket::Reset(fd);
}

// Returns once the head is in, so Status() is fixed before the thread starts. If connecting or
// sending fails, the status stays empty and no thread runs.
WellBehaved::WellBehaved(uint16_t port, const std::string& path) {
  m_fd = peersocket::Connect(port);
  if (m_fd < 0 || !Sends(m_fd, GetRequest(port, path))) return;
  std::string rest;
  m_status = StatusLine(m_fd, kWaitMs, &rest);
  m_bytes = rest.size();
  m_thread = std::thread([this] {
    // The short time-out lets the loop see m_stop on a silent stream; errors are retried, and only
    // an orderly close ends it early.
    ReceiveTimeout(m_fd, 200);
    char chunk[16384];
    while (!m_stop) {
      const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (n == 0) break;
      if (n > 0) m_bytes += static_cast<size_t>(n);
    }
    m_ended = true;
  });
}

WellBehaved::~WellBehaved() {
  m_stop = true;
  // Joined before the descriptor is closed, since the thread still reads from it.
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) peersocket::Close(m_fd);
}

}  // namespace playload
