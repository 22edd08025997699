// A source that lies: a plain-socket server on loopback that the channel
// server lists as a media server beside the honest one. It answers every
// sample status (62), header (63) and package (64) request of the viewer,
// each time with another lie in turn: a window far larger than any, ids
// that were not asked for, headers that do not parse, packages of the wrong
// sizes, under unknown headers or repeated, results that are not zero,
// answers cut short, under the wrong code or never sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/load/play/servinglistener.h"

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

// What a forged media header lies about.
enum class HeaderLie {
  kPacketSize,  // packets 8 bytes larger
  kRenumbered,  // the video stream renumbered
  kCodec,       // the video codec renamed (to one no player knows)
  kUnparsable,  // cut short: no whole ASF header
};
const char* NameOf(HeaderLie lie);
// The honest header with the lie told in it (empty when it cannot be told).
std::vector<uint8_t> ForgeHeader(std::vector<uint8_t> honest, HeaderLie lie);

// A header answer's body (as a source sent it) with the lie told in every
// header it carries.
std::vector<uint8_t> ForgeHeaderAnswer(const std::vector<uint8_t>& body, HeaderLie lie);
// A package answer's body with packages added under fresh header ids (from
// `*nextHeaderId` on), each `size` bytes of noise and under an id the
// answer carries, until the answer is `most` bytes long or `count` were
// added.
std::vector<uint8_t> AddFreshHeaderPackages(const std::vector<uint8_t>& body, uint32_t* nextHeaderId, size_t count,
                                            size_t size, size_t most);

// A party that lies about the header: it calls on a viewer's peer entry
// from its own loopback address (a peer), or takes the viewer's calls there
// (a media server the channel server lists). It lists header 1 and a
// window of ids, and answers every header request at once with the header
// it was given. Package requests it answers with nothing, or with noise of
// the stream's packet size under header 1.
class CHeaderLiar : public CServingListener {
 public:
  ~CHeaderLiar() override { Close(); }

  // `from` is its address (host order, 127.x.y.z); it listens there.
  bool Open(uint32_t firstId, std::vector<uint8_t> header, bool noise = false, uint32_t from = 0x7F000001u);
  // Calls on `port` (again, until the viewer has asked it something: a
  // viewer may turn a caller away until it is in the channel).
  void Dial(uint16_t port);
  void Close();
  bool Dialed() const { return m_dialer.joinable(); }
  size_t Asked(uint16_t code) const { return code >= 62 && code <= 64 ? m_asked[code - 62].load() : 0; }

 private:
  void Serve(int fd) override;

  uint32_t m_firstId = 0;
  uint32_t m_from = 0;
  bool m_noise = false;
  std::vector<uint8_t> m_header;
  std::atomic<size_t> m_asked[3] = {};
  std::thread m_dialer;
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
