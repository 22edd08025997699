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

// What a package answer (64) lies about.
enum class PackageLie {
  kFarOff,         // ids never asked for, far off
  kBelow,          // ids below the asked ones, down past zero
  kRefusedResult,  // the packages asked for under a result that is not zero
  kWrongSizes,     // the ids asked for, each of a size no packet of the stream has
  kUnknownHeader,  // the ids asked for, noise under a header nobody has
  kNoise,          // the ids asked for, noise of the stream's packet size under its header
  kRepeated,       // the first id asked for, noise, 500 times
};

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
  // The package lies told in turn (by default only kFarOff).
  void SetPackageLies(std::vector<PackageLie> lies);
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
  PackageLie PickLie(uint32_t turn);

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
  std::vector<PackageLie> m_lies;
  std::vector<std::thread> m_servers;
};

}  // namespace playload
