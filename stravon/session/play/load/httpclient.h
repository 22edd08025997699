// Plain-socket HTTP clients of a viewer's local media player server.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace playload {

// The request a media player sends for `path` on the server at `port`.
std::string GetRequest(uint16_t port, const std::string& path);

// Reads until the response head has ended (or `ms` passed); the head's
// first line, or "" when none came. What followed the head goes to *rest.
std::string StatusLine(int fd, unsigned ms, std::string* rest = nullptr);
bool Sends(int fd, const std::string& text);
bool Ok(const std::string& status);  // 200

// A player that asks for the stream and reads it on its own thread.
class WellBehaved {
 public:
  // Asks for `path`, the one the kernel's URL names.
  WellBehaved(uint16_t port, const std::string& path);
  ~WellBehaved();
  WellBehaved(const WellBehaved&) = delete;
  WellBehaved& operator=(const WellBehaved&) = delete;

  const std::string& Status() const { return m_status; }
  size_t Bytes() const { return m_bytes.load(); }
  bool Ended() const { return m_ended.load(); }

 private:
  int m_fd = -1;
  std::string m_status;
  std::atomic<size_t> m_bytes{0};
  std::atomic<bool> m_stop{false}, m_ended{false};
  std::thread m_thread;
};

}  // namespace playload
