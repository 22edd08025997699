// The stage of the hostile-peer suite: a real play over loopback, as zepplay
// runs it. A stand-in channel server, a live source peer answering through
// the kernel's peer answering, and a viewer, the player control's kernel
// session over the real kernel module, which joins the channel, fetches from
// the source, opens its peer entry and serves the rebuilt stream on a local
// HTTP port. Cases attack the peer entry and the HTTP port while the play
// runs, and read here what must stay sane and what must come back.
//
// The clock runs: the transport and the live feed take real time. Every
// wait is bounded. A case may move the process's test clock forward (every
// module reads that one clock) for the spans the kernel measures; the
// clock is put back once the play is gone.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shared/iplaychannel.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "testing/load/play/httpclient.h"
#include "testing/servers/fakekernelserver.h"
#include "tools/demo/play/sourcepeer.h"
#include "tools/demo/play/sourcewindow.h"
#include "tools/demo/play/viewer.h"

namespace playload {

constexpr wchar_t kSessionText[] = L"load-session";
constexpr uint32_t kSessionNumber = 7;

// What is open and pending across the process at one moment.
struct Usage {
  size_t sockets = 0;      // sockets open in the network layer
  size_t pendingOps = 0;   // overlapped operations waiting in the network layer
  size_t descriptors = 0;  // the process's open descriptors
  size_t incoming = 0;     // connections from peers the viewer keeps
  std::string Describe() const;
};

// The viewer's sample window and stream at one moment.
struct PlayState {
  uint32_t windowSize = 0;
  uint32_t first = 0;  // the window's first id
  uint32_t count = 0;  // ids in the window
  uint32_t real = 0;   // packages held from the start id
  uint32_t lastId = 0;  // the highest package id held
  bool hasHeader = false;
  std::string Describe() const;
};

// The process's peak resident memory so far, in KiB (0 when unknown).
size_t PeakResidentKiB();
size_t ResidentKiB();
// The bytes the process's allocator has handed out and not had back, in
// KiB (what every module holds on the heap at this moment).
size_t HeapInUseKiB();

// A media server as the channel server lists it.
struct ListedServer {
  uint32_t address;  // host order
  uint16_t port;
};

// Waits up to `ms` real milliseconds for `done`, polling every few ms.
bool WaitUntil(const std::function<bool()>& done, unsigned ms);

class PlayStage : public ::testing::Test {
 protected:
  // Peer list the channel server hands out besides the source peer: extra
  // media servers on loopback (ports), before the play starts.
  virtual std::vector<uint16_t> ExtraServers() { return {}; }
  // The ports of every media server the channel server lists, in its
  // order, all on 127.0.0.1: by default the honest source (`source`)
  // first, then ExtraServers(). The viewer takes one connection per
  // address, so only the first of these is connected from the list.
  virtual std::vector<uint16_t> ListedServers(uint16_t source);
  // The same with an address each (127.0.0.2, ... are this machine too):
  // by default ListedServers() on 127.0.0.1.
  virtual std::vector<ListedServer> ListedEndPoints(uint16_t source);
  // The honest source's peer, made by SetUp before it is opened.
  virtual CQKPtr<CSourcePeer> MakeSourcePeer() { return CreatePooled<CSourcePeer>(); }
  // How long SetUp waits for the viewer to play, in real milliseconds.
  virtual unsigned PlayWaitMs() { return 40000; }
  // Called on every turn while SetUp waits for the viewer to play.
  virtual void WhileStarting() {}
  // Called on every turn of PumpUntil, before its condition is read.
  virtual void EachTurn() {}
  // Whether SetUp waits for the viewer to play (and fails when it does
  // not); a case that drives the start itself says no, and SetUp returns
  // once the viewer was asked to play.
  virtual bool WaitsToPlay() { return true; }
  // Called once the viewer is open (its kernel module loaded), before it
  // is given the channel's address.
  virtual void BeforePlay() {}
  // The viewer's peer entry port while it starts (0 before it has one).
  uint16_t EntryPort() { return FindPeerPort(); }
  // The bytes of the media header the honest source serves, and of the
  // one the viewer holds (empty when it holds none).
  std::vector<uint8_t> SourceHeader();
  std::vector<uint8_t> ViewerHeader();
  // How long the viewer took from the channel address to playing.
  unsigned PlayMs() const { return m_playMs; }
  // The same on the process clock (which a case may move), and that
  // clock's value when the viewer was given the address.
  uint32_t PlayTicks() const { return m_playTicks; }
  uint32_t StartTick() const { return m_startTick; }
  // The codec of the video stream ffprobe reads from the local URL (its
  // line, or why ffprobe failed).
  std::string ServedVideoCodec();

  void SetUp() override;
  void TearDown() override;

  // The viewer's peer entry and HTTP port.
  uint16_t PeerPort() const { return m_peerPort; }
  uint16_t PlayerPort() const { return m_viewer.PlayerPort(); }
  // The path of the URL the kernel hands its player: the only one served.
  std::string PlayerPath() const { return m_viewer.PlayerPath(); }

  PlayState Play();
  // The viewer's play channel (null when it has none), and one value of
  // its dump ("" when it has none).
  CQKPtr<IPlayChannel> ViewerPlayChannel();
  std::wstring ViewerDumpValue(const wchar_t* key);
  // The honest source's window.
  CQKPtr<ISampleManager> SourceWindow() const { return m_source.Window(); }
  // The highest id the honest source has put in its window.
  uint32_t LiveEdge() { return spec.firstId + m_source.AddedCount() - 1; }
  Usage Now();
  // Runs the viewer's message loop (a real player keeps polling its
  // session) until `done` or `ms` real milliseconds passed.
  bool PumpUntil(const std::function<bool()>& done, unsigned ms);
  // Sets a tuning value of the viewer's kernel module (as its parameter
  // file would), by the value's name; module-wide, so a case puts it back.
  ::testing::AssertionResult SetKernelParameter(const std::string& name, int64_t value);
  // Moves the test clock forward by `ms`; TearDown restores it.
  void AdvanceClock(uint32_t ms);
  // The highest package id held grows by at least `packages` within `ms`
  // and the source answers a package request meanwhile, the session still
  // playing.
  ::testing::AssertionResult KeepsPlaying(uint32_t packages, unsigned ms);
  // The window keeps its size, spans at most four windows of ids and holds
  // no id more than a window past what the source has sent.
  bool Sane(const PlayState& s);
  // The player's stream grows by `bytes` within `ms` and does not end.
  bool StreamGrows(const WellBehaved& player, size_t bytes, unsigned ms);
  // Every incoming connection is gone and the network layer and the
  // descriptors are back at the baseline taken once the play ran.
  ::testing::AssertionResult Settled(unsigned ms);
  // Peak resident growth since the play ran, in KiB; also recorded as a
  // test property.
  size_t PeakGrowthKiB();
  // A bound of `plainMiB` on that growth, in KiB; with AddressSanitizer its
  // quarantine of freed memory (256 MiB by default) and its redzones come
  // on top (512 MiB in all).
  static size_t GrowthBoundKiB(size_t plainMiB);

  // The honest source goes away (stops listening and drops its
  // connections; its feed goes on) and comes back on the same port.
  void SourceGoes();
  bool SourceComesBack();
  // The viewer's session: whether it failed, with which code, and its
  // state (3 while it says it buffers).
  bool ViewerFailed() const { return m_viewer.Failed(); }
  uint32_t ViewerErrorCode() const { return m_viewer.ErrorCode(); }
  int32_t ViewerSessionState() const { return m_viewer.SessionState(); }

  CQKPtr<fakeservers::CFakeKernelServer> server;
  CQKPtr<CSourcePeer> peer;
  SourceWindowSpec spec;
  Usage baseline;

 private:
  uint16_t FindPeerPort();

  CQKPtr<CSourceOwner> m_owner;
  CLiveSource m_source;
  CViewer m_viewer;
  uint16_t m_peerPort = 0;
  unsigned m_playMs = 0;
  uint32_t m_playTicks = 0;
  uint32_t m_startTick = 0;
  size_t m_peakAtStart = 0;
  bool m_fabrion = false;
  bool m_winsock = false;
  bool m_clockMoved = false;
};

}  // namespace playload
