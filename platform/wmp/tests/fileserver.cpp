/*
 * The constructor opens a listening socket and starts one thread, which serves connections one
 * after another: it reads up to the blank line that ends the request headers, then sends a fixed
 * head and the body. The waits poll in 50 ms slices, so the thread soon notices m_stop when the
 * destructor sets it.
 */
#include "platform/wmp/tests/fileserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace wmptest {

namespace {

constexpr int kMaxConnections = 16;
constexpr size_t kMaxRequest = 8192;
constexpr int kIoTimeoutMs = 5000;

int ListenLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port was left 0, so bind lets the kernel pick a free one and getsockname reads it back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// True when the descriptor has something to report, which may be an error that the next recv or
// send returns. Each call has its own 5 second limit.
bool WaitFd(int fd, short events, const std::atomic<bool>& stop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  while (!stop && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, 50);
    if (n > 0) return true;
    if (n < 0) return false;
  }
  return false;
}

}  // namespace

CFileServer::CFileServer(std::vector<uint8_t> body, std::string contentType)
    : m_body(std::move(body)), m_type(std::move(contentType)) {
  m_listen = ListenLoopback(&m_port);
  if (m_listen >= 0) m_thread = std::thread([this] { Run(); });
}

CFileServer::~CFileServer() {
  m_stop = true;
  // Joined before the listening socket is closed, as Run still polls that descriptor.
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) ::close(m_listen);
}

void CFileServer::Run() {
  // Only accepted connections count towards the 16; polls that time out do not.
  for (int served = 0; served < kMaxConnections && !m_stop;) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++served;
    Serve(fd);
    ::close(fd);
  }
}

void CFileServer::Serve(int fd) {
  std::string request;
  char chunk[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    // The size is checked before each read of up to 1024 bytes, so a request can grow to 9216
    // bytes at most.
    if (request.size() > kMaxRequest || !WaitFd(fd, POLLIN, m_stop)) return;
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return;
    request.append(chunk, static_cast<size_t>(n));
  }
  // Counted once the headers are complete, so a connection dropped earlier is not included.
  ++m_requests;
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + m_type +
                     "\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
  std::string out = head;
  out.append(reinterpret_cast<const char*>(m_body.data()), m_body.size());
  size_t sent = 0;
  while (sent < out.size()) {
    if (!WaitFd(fd, POLLOUT, m_stop)) return;
    // MSG_NOSIGNAL turns a reader that has gone into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

uint16_t ClosedPort() {
  uint16_t port = 0;
  const int fd = ListenLoopback(&port);
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

}  // namespace wmptest
