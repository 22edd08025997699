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

// Opens the stream as a player does: connects, asks for `path` and reads
// the response head and the first bytes of the stream (the ASF Header
// Object's GUID), all within `ms`. True when the stream began.
bool OpensStream(uint16_t port, const std::string& path, unsigned ms);

// One local process flooding the server with connections that never send
// anything, from its own thread: non-blocking connects one after the other
// as fast as it makes them, from 127.0.1.1-127.0.1.200 in turn (so its
// ports run out no sooner than the server's pace), at most `held` open at
// once (the oldest reset for each new one); until stopped, `maxMs` passed or
// `maxCount` connects were made.
class ConnectionFlood {
 public:
  ConnectionFlood(uint16_t port, size_t held, unsigned maxMs, size_t maxCount);
  ~ConnectionFlood();
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  // Stops and closes every connection it holds.
  void Stop();
  // Connects tried, and how many a second while it ran.
  size_t Count() const { return m_count.load(); }
  double PerSecond() const;
  // Connects the system refused at once (no port, no descriptor).
  size_t Failed() const { return m_failed.load(); }

 private:
  void Run(uint16_t port, size_t held, unsigned maxMs, size_t maxCount);

  std::atomic<size_t> m_count{0};
  std::atomic<double> m_seconds{0};
  std::atomic<size_t> m_failed{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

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
