// A plain-socket listener on one loopback address for the load cases' own
// stand-in parties: each accepted connection is served on a thread of its
// own (Serve, then closed) until Close, which joins every thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace playload {

class CServingListener {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~CServingListener() { Close(); }
  // Listens on `address` (host order), any port.
  bool Open(uint32_t address);
  // Stops, then joins every thread (derived classes call it first in their
  // own destructors, so no thread outlives their members).
  void Close();
  uint16_t Port() const { return m_port; }
  // When the first connection came, as Clock ticks since its epoch (0 before).
  const std::atomic<Clock::rep>& FirstConnection() const { return m_firstConnection; }

 protected:
  virtual void Serve(int fd) = 0;
  std::atomic<bool> m_stop{false};

 private:
  void AcceptLoop();

  int m_listen = -1;
  uint16_t m_port = 0;
  std::thread m_acceptor;
  std::mutex m_lock;
  std::vector<std::thread> m_threads;
  std::atomic<Clock::rep> m_firstConnection{0};
};

}  // namespace playload
