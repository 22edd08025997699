// Test support: a loopback HTTP server that answers every GET with the same
// bytes (an ASF file), as the kernel's local media server would. Bounded: a
// few connections, each request read within a deadline; it stops with the
// object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace wmptest {

class CFileServer {
 public:
  CFileServer(std::vector<uint8_t> body, std::string contentType);
  ~CFileServer();
  CFileServer(const CFileServer&) = delete;
  CFileServer& operator=(const CFileServer&) = delete;

  // 0 when it could not listen.
  uint16_t Port() const { return m_port; }
  int Requests() const { return m_requests.load(); }

 private:
  void Run();
  void Serve(int fd);

  std::vector<uint8_t> m_body;
  std::string m_type;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

// A loopback port nothing listens on (bound, then closed).
uint16_t ClosedPort();

}  // namespace wmptest
