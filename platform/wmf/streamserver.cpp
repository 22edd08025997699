#include "platform/wmf/streamserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/win32/tick.h"
#include "platform/wmf/httprequest.h"
#include "platform/wmf/wmsdk.h"

namespace wmf {

namespace {

// As many connections waiting to be accepted as the system allows (it cuts
// the number down to its own limit, net.core.somaxconn): a burst of other
// local connections must not fill the queue ahead of the player's.
constexpr int kListenBacklog = INT_MAX;
// Connections accepted in one wake at most, so accepting cannot starve the
// clients being served (the system's queue holds no more than this anyway).
constexpr size_t kMaxAcceptsPerWake = 4096;
constexpr int kPollMs = 500;
constexpr size_t kReadChunk = 2048;

constexpr char kStreamHead[] =
    "HTTP/1.0 200 OK\r\n"
    "Content-Type: video/x-ms-asf\r\n"
    "Cache-Control: no-cache\r\n"
    "Pragma: no-cache\r\n"
    "Connection: close\r\n"
    "\r\n";
constexpr char kBadRequest[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kNotAllowed[] =
    "HTTP/1.0 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kForbidden[] = "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kNotFound[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

CStreamServer::Unit TextUnit(const char* text) {
  return std::make_shared<const std::vector<uint8_t>>(text, text + std::strlen(text));
}

// "/" and 128 random bits as 32 hex digits; empty when the system gives no
// random bytes.
std::string SecretPath() {
  uint8_t bytes[16];
  size_t got = 0;
  for (int attempt = 0; attempt < 16 && got < sizeof(bytes); ++attempt) {
    const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof(bytes)) return std::string();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path = "/";
  for (uint8_t b : bytes) {
    path.push_back(kHex[b >> 4]);
    path.push_back(kHex[b & 15]);
  }
  return path;
}

}  // namespace

CStreamServer::~CStreamServer() { Close(); }

HRESULT CStreamServer::Open(uint16_t port, uint16_t* bound) {
  std::lock_guard<std::mutex> hold(lock_);
  if (open_.load()) return NS_E_INVALID_REQUEST;
  std::string path = SecretPath();
  if (path.empty()) return E_FAIL;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EADDRINUSE || error == EACCES ? HRESULT_WSAEADDRINUSE : E_FAIL;
  }
  socklen_t length = sizeof(address);
  if (::listen(fd, kListenBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return E_FAIL;
  }
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    ::close(fd);
    return E_FAIL;
  }
  listenFd_ = fd;
  wakeFd_ = wake;
  path_ = std::move(path);
  port_ = ntohs(address.sin_port);
  stop_.store(false);
  try {
    thread_ = std::thread(&CStreamServer::Run, this);
  } catch (const std::system_error&) {
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    return E_FAIL;
  }
  open_.store(true);
  *bound = ntohs(address.sin_port);
  return S_OK;
}

void CStreamServer::Close() {
  std::thread runner;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_.load()) return;
    stop_.store(true);
    Wake();
    runner = std::move(thread_);
  }
  if (runner.joinable()) runner.join();
  std::lock_guard<std::mutex> hold(lock_);
  for (Client& c : clients_) ::close(c.fd);
  clients_.clear();
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  header_.reset();
  kept_.clear();
  keptBytes_ = 0;
  layoutKnown_ = false;
  path_.clear();
  port_ = 0;
  served_.store(0);
  open_.store(false);
}

std::string CStreamServer::Path() const {
  std::lock_guard<std::mutex> hold(lock_);
  return path_;
}

void CStreamServer::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof(one));
}

void CStreamServer::DisconnectAll() {
  std::lock_guard<std::mutex> hold(lock_);
  for (Client& c : clients_) c.drop = true;
  Wake();
}

void CStreamServer::SetMaxClients(DWORD count) {
  if (count < 1) count = 1;
  if (count > kMaxClientsLimit) count = kMaxClientsLimit;
  maxClients_.store(count);
}

void CStreamServer::SetHeader(Unit header) {
  std::lock_guard<std::mutex> hold(lock_);
  header_ = header;
  layoutKnown_ = header_ && ReadAsfLayout(header_->data(), header_->size(), &layout_);
  kept_.clear();
  keptBytes_ = 0;
  for (Client& c : clients_) {
    if (c.state == State::kStreaming) {
      c.drop = true;
    } else if (c.state == State::kWaiting) {
      StartStream(c);
    }
  }
  Wake();
}

void CStreamServer::Push(Unit unit) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!header_) return;
  const bool keyStart = !layoutKnown_ || StartsAsfKeyFrame(unit->data(), unit->size(), layout_);
  // The copy a reader starts with: without the video before the key frame.
  Unit first = unit;
  if (keyStart && layoutKnown_) {
    try {
      auto copy = std::make_shared<std::vector<uint8_t>>(*unit);
      if (DropVideoBeforeKeyFrame(copy->data(), copy->size(), layout_) > 0) first = std::move(copy);
    } catch (const std::bad_alloc&) {
    }
  }
  if (keyStart) {
    kept_.clear();
    keptBytes_ = 0;
  }
  if (keyStart || !kept_.empty()) {
    if (keptBytes_ + unit->size() > kMaxKeptBytes) {
      kept_.clear();
      keptBytes_ = 0;
    } else {
      kept_.push_back(kept_.empty() ? first : unit);
      keptBytes_ += unit->size();
    }
  }
  for (Client& c : clients_) {
    if (c.state != State::kStreaming || c.closeWhenSent) continue;
    if (!c.synced && !keyStart) continue;
    const Unit& mine = c.synced ? unit : first;
    c.synced = true;
    if (c.queuedBytes + mine->size() > kMaxQueuedBytes) {
      c.drop = true;
      continue;
    }
    Enqueue(c, mine);
  }
  Wake();
}

void CStreamServer::End() {
  std::lock_guard<std::mutex> hold(lock_);
  header_.reset();
  kept_.clear();
  keptBytes_ = 0;
  for (Client& c : clients_)
    if (c.state == State::kStreaming) c.closeWhenSent = true;
  Wake();
}

void CStreamServer::StartStream(Client& client) {
  Enqueue(client, header_);
  client.state = State::kStreaming;
  client.synced = false;
  for (const Unit& unit : kept_) {
    if (client.queuedBytes + unit->size() > kMaxQueuedBytes) break;
    Enqueue(client, unit);
    client.synced = true;
  }
}

bool CStreamServer::IsServed(const Client& client) {
  return (client.state == State::kWaiting || client.state == State::kStreaming) && !client.closeWhenSent &&
         !client.drop;
}

void CStreamServer::MakeRoomFor(const Client& client) {
  size_t served = 0;
  Client* oldest = nullptr;
  for (Client& c : clients_) {
    if (&c == &client || !IsServed(c)) continue;
    ++served;
    if (oldest == nullptr || c.serial < oldest->serial) oldest = &c;
  }
  if (served >= maxClients_.load() && oldest != nullptr) oldest->drop = true;
}

void CStreamServer::Enqueue(Client& client, Unit unit) {
  client.queuedBytes += unit->size();
  client.queue.push_back(std::move(unit));
}

void CStreamServer::Run() {
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stop_.load()) return;
      fds.clear();
      fds.push_back(pollfd{wakeFd_, POLLIN, 0});
      fds.push_back(pollfd{listenFd_, POLLIN, 0});
      for (const Client& c : clients_) {
        short events = POLLIN;
        if (!c.queue.empty()) events |= POLLOUT;
        fds.push_back(pollfd{c.fd, events, 0});
      }
    }
    const int ready = ::poll(fds.data(), fds.size(), kPollMs);
    std::lock_guard<std::mutex> hold(lock_);
    if (stop_.load()) return;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof(count));
    }
    // Only this thread adds or removes clients, so the indices still match.
    const size_t polled = fds.size() - 2;
    for (size_t i = 0; i < polled && i < clients_.size(); ++i) {
      Client& c = clients_[i];
      const short revents = fds[i + 2].revents;
      if (!c.drop && (revents & (POLLERR | POLLNVAL))) c.drop = true;
      if (!c.drop && (revents & (POLLIN | POLLHUP))) ReadFrom(c);
      if (!c.drop && (revents & POLLOUT)) SendTo(c);
    }
    // The queue of new connections is drained on every wake, whatever woke
    // the thread, and their requests are read as they are accepted.
    AcceptAll();
    const DWORD now = GetTickCount();
    for (Client& c : clients_) {
      if (c.state == State::kReading && IsTimeElapsedAt(now, c.since, c.heard ? kRequestTimeoutMs : kSilentTimeoutMs))
        c.drop = true;
      if (!c.drop && c.closeWhenSent && c.queue.empty()) c.drop = true;
    }
    // The count leaves dropped clients out before their connections close,
    // so whoever sees a close also sees the count without that client.
    CountServed();
    for (size_t i = 0; i < clients_.size();) {
      if (clients_[i].drop) {
        ::close(clients_[i].fd);
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
}

CStreamServer::Client* CStreamServer::PendingToGiveUp(DWORD now) {
  // Of the connections not served: first the oldest that has sent nothing
  // for kSilentTimeoutMs (a player asks the moment it connects), then the
  // oldest of all.
  Client* silent = nullptr;
  Client* oldest = nullptr;
  size_t pending = 0;
  for (Client& c : clients_) {
    if (IsServed(c) || c.drop) continue;
    ++pending;
    if (oldest == nullptr || c.serial < oldest->serial) oldest = &c;
    if (!c.heard && IsTimeElapsedAt(now, c.since, kSilentTimeoutMs) && (silent == nullptr || c.serial < silent->serial))
      silent = &c;
  }
  if (pending < kMaxPending) return nullptr;
  return silent != nullptr ? silent : oldest;
}

void CStreamServer::AcceptAll() {
  for (size_t accepted = 0; accepted < kMaxAcceptsPerWake; ++accepted) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const DWORD now = GetTickCount();
    // Connections that never finish a request cannot keep the player from
    // asking: when the places are full one of them gives way, closed at
    // once so the newcomer takes its place now.
    if (Client* giveUp = PendingToGiveUp(now)) {
      ::close(giveUp->fd);
      clients_.erase(clients_.begin() + (giveUp - clients_.data()));
    }
    Client client;
    client.fd = fd;
    client.since = now;
    client.serial = nextSerial_++;
    try {
      clients_.push_back(std::move(client));
    } catch (const std::bad_alloc&) {
      ::close(fd);
      return;
    }
    // What the client sent with its connection is taken now, and an answer
    // ready for it goes out now: a request waits for no later wake, and a
    // connection answered and done leaves its place at once.
    Client& c = clients_.back();
    ReadFrom(c);
    // Whoever sees the answer of a client now served sees it counted, and
    // whoever sees a close sees the count without it.
    const bool served = IsServed(c);
    if (served) CountServed();
    if (!c.drop && !c.queue.empty()) SendTo(c);
    if (c.closeWhenSent && c.queue.empty()) c.drop = true;
    if (c.drop) {
      const int closing = c.fd;
      clients_.pop_back();
      if (served) CountServed();
      ::close(closing);
    }
  }
}

void CStreamServer::ReadFrom(Client& client) {
  char chunk[kReadChunk];
  const ssize_t n = ::recv(client.fd, chunk, sizeof(chunk), 0);
  if (n == 0) {
    client.drop = true;  // the client went away
    return;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) client.drop = true;
    return;
  }
  client.heard = true;
  // Whatever a client sends after its request is not needed.
  if (client.state != State::kReading) return;
  const size_t room = kMaxRequestBytes - client.request.size();
  client.request.append(chunk, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  TakeRequest(client);
}

void CStreamServer::TakeRequest(Client& client) {
  const HttpRequest request = ParseHttpRequest(client.request.data(), client.request.size());
  switch (request.state) {
    case RequestState::kIncomplete:
      return;
    case RequestState::kGet:
    case RequestState::kHead:
      if (const RequestVerdict verdict = JudgeRequest(request, path_, port_); verdict != RequestVerdict::kServe) {
        Enqueue(client, TextUnit(verdict == RequestVerdict::kForbidden ? kForbidden : kNotFound));
        client.state = State::kClosing;
        client.closeWhenSent = true;
        break;
      }
      if (request.state == RequestState::kHead) {
        Enqueue(client, TextUnit(kStreamHead));
        client.state = State::kClosing;
        client.closeWhenSent = true;
        break;
      }
      Enqueue(client, TextUnit(kStreamHead));
      client.state = State::kWaiting;
      MakeRoomFor(client);
      if (header_) StartStream(client);
      break;
    case RequestState::kNotAllowed:
      Enqueue(client, TextUnit(kNotAllowed));
      client.state = State::kClosing;
      client.closeWhenSent = true;
      break;
    case RequestState::kBad:
      Enqueue(client, TextUnit(kBadRequest));
      client.state = State::kClosing;
      client.closeWhenSent = true;
      break;
  }
  client.request.clear();
  client.request.shrink_to_fit();
}

void CStreamServer::SendTo(Client& client) {
  while (!client.queue.empty()) {
    const auto& front = *client.queue.front();
    const size_t left = front.size() - client.sentOfFront;
    const ssize_t n = ::send(client.fd, front.data() + client.sentOfFront, left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) client.drop = true;
      return;
    }
    client.sentOfFront += static_cast<size_t>(n);
    client.queuedBytes -= static_cast<size_t>(n);
    if (client.sentOfFront < front.size()) return;
    client.queue.pop_front();
    client.sentOfFront = 0;
  }
}

void CStreamServer::CountServed() {
  DWORD count = 0;
  for (const Client& c : clients_)
    if (IsServed(c)) ++count;
  served_.store(count);
}

}  // namespace wmf
