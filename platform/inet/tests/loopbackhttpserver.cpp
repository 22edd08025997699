/*
 * Runs the scripted server on one background thread. The constructor binds and listens before
 * starting Run, which accepts a connection, passes it to Serve and closes it afterwards. Serve
 * reads a request head, records it, copies the matching response and sends as much of it as the
 * mode asks. m_lock guards the routes and the recorded requests, which the test's thread shares
 * with the server's; the atomic m_stop is checked between short waits so that the destructor can
 * end the thread.
 */
#include "platform/inet/tests/loopbackhttpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

constexpr size_t kMaxRequestBytes = 64 * 1024;
// Bounds how long an idle wait takes to notice m_stop.
constexpr int kPollMs = 50;
constexpr auto kConnectionDeadline = std::chrono::seconds(10);

// Folds ASCII letters alone, independent of the locale, which suffices for HTTP header names.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::string CLoopbackHttpServer::Request::Header(const std::string& name) const {
  const std::string want = Lower(name);
  for (const auto& h : headers)
    if (Lower(h.first) == want) return h.second;
  return std::string();
}

CLoopbackHttpServer::CLoopbackHttpServer() {
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one, so that
  // servers in parallel tests don't collide.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listen, 16) != 0 ||
      getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(m_listen);
    throw std::runtime_error("bind");
  }
  m_port = ntohs(a.sin_port);
  // Started last, when the socket and port are ready. Clients may connect as soon as the
  // constructor returns, since the listening socket queues them.
  m_thread = std::thread([this] { Run(); });
}

// The order matters: the thread must have ended before the socket closes, or Run could poll a
// descriptor number already reused elsewhere.
CLoopbackHttpServer::~CLoopbackHttpServer() {
  m_stop.store(true);
  m_thread.join();
  close(m_listen);
}

std::string CLoopbackHttpServer::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

void CLoopbackHttpServer::Set(const std::string& path, Response response) {
  std::lock_guard<std::mutex> g(m_lock);
  m_routes[path] = std::move(response);
}

std::vector<CLoopbackHttpServer::Request> CLoopbackHttpServer::Requests() const {
  std::lock_guard<std::mutex> g(m_lock);
  // Returns a copy made under the lock, so the caller can inspect it while the server goes on
  // recording.
  return m_requests;
}

void CLoopbackHttpServer::Run() {
  while (!m_stop.load()) {
    pollfd p{m_listen, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    close(fd);
  }
}

// Loops because send may take part of the data. Gives up, returning false, on a stop, after a
// second without room to write, or on a send error.
bool CLoopbackHttpServer::SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (m_stop.load() || poll(&p, 1, 1000) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE could
    // end the test process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Returning at any point ends the exchange, as Run then closes `fd`. Any request body is ignored:
// reading stops once the blank line after the headers has arrived.
void CLoopbackHttpServer::Serve(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectionDeadline;
  std::string in;
  size_t end = std::string::npos;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    // Three limits end a request that never completes: a stop, ten seconds since the connection
    // was taken, or more than 64 KiB received.
    if (m_stop.load() || std::chrono::steady_clock::now() >= deadline || in.size() > kMaxRequestBytes) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<size_t>(n));
  }
  Request r;
  const std::string head = in.substr(0, end);
  size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  const size_t sp1 = first.find(' ');
  const size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // For "/f.bin?ProductID=P" the path is "/f.bin"; without a '?' find gives npos and the whole
  // target is taken.
  r.path = r.target.substr(0, r.target.find('?'));
  // `head` excludes the final blank line, so the last header has no line break after it and the
  // npos found there ends the loop.
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t v = colon + 1;
    while (v < line.size() && line[v] == ' ') ++v;
    r.headers.emplace_back(line.substr(0, colon), line.substr(v));
  }
  Response resp;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Recorded before any answer goes out, so a client that has its response will find the request
    // in Requests(), even for unknown paths.
    m_requests.push_back(r);
    auto it = m_routes.find(r.path);
    if (it != m_routes.end()) {
      // Copied so that the lock is not held during the slow sending, and Set may replace the route
      // meanwhile.
      resp = it->second;
      found = true;
    }
  }
  if (!found) {
    resp.status = 404;
    resp.body = "<html>not found</html>";
  }
  if (resp.mode == Response::kCloseAtOnce) return;
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) + "\r\n";
  // Announces the full body length in each mode that answers; this is how a client can tell that a
  // half-sent body is incomplete.
  out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n";
  for (const auto& h : resp.headers) out += h + "\r\n";
  out += "\r\n";
  if (resp.mode == Response::kNormal) {
    SendAll(fd, out + resp.body);
    return;
  }
  // A ten-byte body sends five bytes here. kCutHalfway then falls out of the function and the
  // connection closes short of the announced length.
  if (!SendAll(fd, out + resp.body.substr(0, resp.body.size() / 2))) return;
  if (resp.mode == Response::kStallAfterHeaders) {
    // Silent until the client goes away, the server stops or the deadline.
    while (!m_stop.load() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) continue;
      char buf[256];
      // Zero means the client closed its side; anything it sends before that is read and dropped.
      if (recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }
}
