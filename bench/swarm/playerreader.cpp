/*
 * Keeps one HTTP stream open on a background thread and counts what arrives. Run reconnects until
 * m_stop is set; Stop sets it and joins, after which Start may be called again and the counters
 * carry on.
 */
#include "bench/swarm/playerreader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

void CPlayerReader::Start(uint16_t port, const std::string& path) {
  if (m_thread.joinable() || port == 0) return;
  // Cleared before the thread starts, or a restarted reader would leave its loop at once.
  m_stop = false;
  m_thread = std::thread([this, port, path] { Run(port, path); });
}

void CPlayerReader::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

void CPlayerReader::Run(uint16_t port, const std::string& path) {
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: zepswarm\r\n\r\n";
  // One connection at a time; a closed stream is asked for again after a
  // pause, as a player would.
  while (!m_stop) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[16384];
        int silentMs = 0;
        while (!m_stop && silentMs < kSilentMs) {
          pollfd p{fd, POLLIN, 0};
          const int ready = poll(&p, 1, 200);
          if (ready < 0 && errno != EINTR) break;
          if (ready <= 0) {
            // Short polls let Stop be noticed within about 200 ms; 50 empty ones in a row make the
            // 10000 ms of silence.
            silentMs += 200;
            continue;
          }
          const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          silentMs = 0;
          // The response's HTTP header is counted too.
          m_bytes += static_cast<uint64_t>(n);
        }
      }
    }
    close(fd);
    // A refused connection counts as well as a stream that ended.
    if (!m_stop) ++m_retries;
    for (int i = 0; i < 5 && !m_stop; ++i) usleep(100000);
  }
}
