// The yardstick of the transport benchmark: a plain single-threaded epoll
// echo server speaking the same 28-byte framing (checksum checked on every
// request, body limit 1048576 - 28, a reply with the request's header, reply
// flag 1, status 0 and a fresh checksum, the body echoed). No request
// matching, no managers, no completion port: what a minimal server costs.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class CPlainEchoServer {
 public:
  CPlainEchoServer() = default;
  ~CPlainEchoServer();
  CPlainEchoServer(const CPlainEchoServer&) = delete;
  CPlainEchoServer& operator=(const CPlainEchoServer&) = delete;

  // Listens on 127.0.0.1 (any free port) and serves on its own thread.
  bool Start(uint16_t* port);
  void Stop();
  uint64_t Answered() const { return m_answered.load(); }

 private:
  void Run();

  int m_listener = -1;
  int m_epoll = -1;
  int m_wake = -1;
  std::thread m_thread;
  std::atomic<uint64_t> m_answered{0};
};
