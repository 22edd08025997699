// A stand-in for the media player of one swarm viewer: it asks the viewer's
// local media player server for the stream over loopback HTTP and counts
// the bytes that reach it, on a thread of its own, until stopped. A stream
// that ends, or stays silent for kSilentMs, is asked for again (counted),
// as a player does.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CPlayerReader {
 public:
  CPlayerReader() = default;
  CPlayerReader(const CPlayerReader&) = delete;
  CPlayerReader& operator=(const CPlayerReader&) = delete;
  ~CPlayerReader() { Stop(); }

  // Reads `path` (the one the kernel's URL names) on loopback `port`.
  void Start(uint16_t port, const std::string& path);
  void Stop();
  uint64_t Bytes() const { return m_bytes.load(); }
  uint32_t Retries() const { return m_retries.load(); }

  static constexpr int kSilentMs = 10000;

 private:
  void Run(uint16_t port, const std::string& path);

  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_bytes{0};
  std::atomic<uint32_t> m_retries{0};
  std::thread m_thread;
};
