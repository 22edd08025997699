/*
 * Accepts connections on one thread and gives each a further thread that runs the derived class's
 * Serve and then closes the socket. Open starts the accept thread last, once the socket listens
 * and the port is known; Close raises m_stop, which the poll timeout lets that thread notice.
 */
#include "testing/load/play/servinglistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace playload {

namespace {
constexpr int kPollMs = 50;
constexpr int kBacklog = 64;
}  // namespace

bool CServingListener::Open(uint32_t address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  socklen_t length = sizeof a;
  // The bind asks for port 0, so getsockname must read back the port the system picked.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, kBacklog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(fd);
    return false;
  }
  m_listen = fd;
  m_port = ntohs(a.sin_port);
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void CServingListener::Close() {
  m_stop = true;
  if (m_acceptor.joinable()) m_acceptor.join();
  // The acceptor is joined by now, so no thread can be added behind the swap.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    threads.swap(m_threads);
  }
  for (std::thread& t : threads) t.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

void CServingListener::AcceptLoop() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    Clock::rep none = 0;
    // The exchange succeeds only while the value is still 0, so later connections leave it alone.
    m_firstConnection.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    std::lock_guard<std::mutex> hold(m_lock);
    m_threads.emplace_back([this, fd] {
      Serve(fd);
      ::close(fd);
    });
  }
}

}  // namespace playload
