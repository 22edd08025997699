// A source that lies: a plain-socket server on loopback that the channel
// server lists as a media server beside the honest one. It answers every
// sample status (62), header (63) and package (64) request of the viewer,
// each time with another lie in turn: a window far larger than any, ids
// that were not asked for, headers that do not parse, packages of the wrong
// sizes, under unknown headers or repeated, results that are not zero,
// answers cut short, under the wrong code or never sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace playload {

class CLyingSource {
 public:
  CLyingSource() = default;
  ~CLyingSource() { Close(); }
  CLyingSource(const CLyingSource&) = delete;
  CLyingSource& operator=(const CLyingSource&) = delete;

  // Listens on 127.0.0.1, any port; ids are lied about around `firstId`
  // and, once set, the live edge SetEdge gives.
  bool Open(uint32_t firstId);
  void SetEdge(std::function<uint32_t()> edge);
  // Also keeps `count` connections to a viewer's peer entry (calling again
  // when one ends) and lies there to whatever it is asked.
  void Dial(uint16_t port, size_t count);
  // Stops listening, closes every connection and joins every thread.
  void Close();
  uint16_t Port() const { return m_port; }
  // Requests of `code` answered (with a lie or silence) so far.
  size_t Asked(uint16_t code) const;
  size_t Connections() const { return m_connections.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);
  void Redial(uint16_t port);
  uint32_t Edge();

  int m_listen = -1;
  uint16_t m_port = 0;
  uint32_t m_firstId = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_connections{0};
  std::atomic<uint32_t> m_turn{0};
  std::atomic<size_t> m_asked[3] = {};  // 62, 63, 64
  std::thread m_acceptor;
  std::mutex m_lock;
  std::function<uint32_t()> m_edge;
  std::vector<std::thread> m_servers;
};

}  // namespace playload
