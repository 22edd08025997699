/*
 * Sends a request over a socket, reads the response head, then counts body bytes on a separate
 * thread. The constructor stores the status line before that thread starts, so only atomics change
 * while it runs. The destructor joins the thread before closing its socket.
 */
#include "stravon/session/play/load/httpclient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "wirespan/load/peersocket.h"

namespace playload {

namespace {

constexpr unsigned kWaitMs = 15000;

// SO_RCVTIMEO limits each single recv; 1500 ms becomes 1 s and 500000 us.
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
  const size_t end = in.find("\r\n\r\n");
  // With "HTTP/1.0 200 OK", a blank line and "abc", end is 15 and the rest starts at 19.
  if (rest != nullptr && end != std::string::npos) *rest = in.substr(end + 4);
  return in.substr(0, in.find("\r\n"));
}

bool Sends(int fd, const std::string& text) { return peersocket::SendAll(fd, text.data(), text.size(), kWaitMs); }

bool Ok(const std::string& status) { return status.rfind("HTTP/1.0 200", 0) == 0; }

std::string GetRequest(uint16_t port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: load\r\n\r\n";
}

WellBehaved::WellBehaved(uint16_t port, const std::string& path) {
  m_fd = peersocket::Connect(port);
  if (m_fd < 0 || !Sends(m_fd, GetRequest(port, path))) return;
  std::string rest;
  m_status = StatusLine(m_fd, kWaitMs, &rest);
  m_bytes = rest.size();
  m_thread = std::thread([this] {
    // On a quiet stream recv gives up after 200 ms, so the loop soon sees m_stop and the join
    // stays short.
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
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) peersocket::Close(m_fd);
}

}  // namespace playload
