// A channel server that lies: the demo's stand-in channel server (over the
// real transport) scripted with one lie about the handshake (41), the
// channel record (45), the peer list (47) or the channel status (46), or a
// plain listener that closes every connection at once. Everything it does
// not lie about is answered as the honest demo server answers, so a viewer
// that gets past the lie plays from the honest source peer.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "shared/iconnecter.h"
#include "shared/qkptr.h"
#include "testing/servers/fakekernelserver.h"
#include "tools/demo/play/channelscript.h"

namespace playload {

enum class ChannelLie {
  kNone,                    // no lie: the honest demo server
  kClosesAtOnce,            // every connection closed as soon as it is taken
  kHandshakeRefused,        // 41 answered with a result that is not zero
  kHandshakeForeignEcho,    // 41 answered for another requester
  kHandshakeNeverAnswered,  // 41 never answered
  kRecordCut,               // 45 cut in the middle of its members
  kRecordShort,             // 45 well framed, the channel record's bytes mostly missing
  kRecordHugeWindow,        // 45 with block and window sizes of 2^32-1
  kRecordOfZeros,           // 45 whose channel record is all zero (no block, window or rate)
  kRecordNoRate,            // 45 with a package rate of 0/0
  kRecordNeverAnswered,     // 45 never answered
  kPeersHuge,               // 47 with 65535 entries: 0.0.0.0, port 0, the viewer itself, ...
  kPeersCut,                // 47 cut in the middle of its members
  kPeersNeverAnswered,      // 47 never answered
  kStatusCut,               // 46 cut in the middle of its members
  kStatusWrappingStart,     // 46 starting at an id whose window passes 2^32-1
  kStatusEndlessDelay,      // 46 with a start delay of 2^32-1 ms
  kStatusNoBufferLimit,     // 46 with a buffer limit of 2^32-1 packages
  kStatusNeverAnswered,     // 46 never answered
  kStatusLongGoneStart,     // 46 believable, its start a window before all the source holds
  kStatusStartAWindowBehind,  // 46 whose start's window ends right at the source's first package
};

const char* ChannelLieName(ChannelLie lie);

class CLyingChannelServer {
 public:
  CLyingChannelServer() = default;
  ~CLyingChannelServer() { Close(); }
  CLyingChannelServer(const CLyingChannelServer&) = delete;
  CLyingChannelServer& operator=(const CLyingChannelServer&) = delete;

  // Listens on 127.0.0.1, any port: through `connecter` unless the lie is
  // kClosesAtOnce. `honest` says what the honest answers carry.
  bool Open(IConnecter* connecter, ChannelLie lie, const ChannelScript& honest, const std::wstring& sessionText,
            uint32_t sessionNumber);
  // The viewer's own peer entry, named in later peer lists (kPeersHuge).
  void SetViewerPort(uint16_t port);
  void Close();
  uint16_t Port() const { return m_port; }
  // Requests of `code` the server has seen; connections the plain listener
  // closed.
  size_t Seen(uint16_t code) const;
  size_t Closed() const { return m_closed.load(); }

 private:
  void CloseLoop();

  ChannelLie m_lie = ChannelLie::kClosesAtOnce;
  ChannelScript m_honest;
  CQKPtr<fakeservers::CFakeKernelServer> m_server;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_closed{0};
  std::thread m_closer;
};

}  // namespace playload
