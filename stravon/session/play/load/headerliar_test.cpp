// A peer that lies about the media header: it calls on the viewer's peer
// entry as the play starts, lists the header and the window, and answers a
// header request at once with a forged header (packets 8 bytes larger, the
// video stream renumbered, or the video codec renamed); package requests
// it answers with nothing. The honest source is the one media server the
// channel server lists. Each lie is told in two orders:
// - the liar is asked first: the honest source speaks only once the liar
//   was asked for the header;
// - through the hedge: the honest source speaks at once but answers the
//   header request 10 s late, and the liar calls only once the viewer has
//   asked the honest source for the header, so the liar is asked for it as
//   the other party that lists it.
// The viewer must play on the honest header (the one the packages fit; the
// one the named source gives where the packages fit both) within the usual
// start time plus the hedge (plus the late answer where the header comes
// late), and hold exactly the honest header, so the local stream carries
// the real codec (ffprobe reads it from the local URL). Each case prints
// how long the viewer took to play.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "stravon/core/kernparameterblock.h"
#include "stravon/session/play/load/lyingsource.h"
#include "stravon/session/play/load/peerwire.h"
#include "stravon/session/play/load/playstage.h"
#include "stravon/session/play/load/servinglistener.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "tools/mediagen/mediagen.h"
#include "wirespan/load/peersocket.h"

using namespace playload;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 50;
constexpr unsigned kSendMs = 5000;
// The longest the honest source is held back, whatever the case does.
constexpr unsigned kMostHoldMs = 15000;
constexpr uint32_t kGateAddress = 0x7F000007u;
// How late the honest source answers the header where the liar is asked
// through the hedge.
constexpr unsigned kHeaderLateMs = 10000;

enum class Order { kLiarFirst, kThroughTheHedge };

// Holds each connection to the honest source until `released()` (at most
// kMostHoldMs), then joins it to the source; the source's answers to
// header requests pass on `headerLateMs` late, all else at once. Notes
// when the viewer first asks the source for a header.
class CGate : public CServingListener {
 public:
  ~CGate() override { Close(); }
  bool Open(uint16_t target, std::function<bool()> released, unsigned headerLateMs) {
    m_target = target;
    m_released = std::move(released);
    m_headerLateMs = headerLateMs;
    return CServingListener::Open(kGateAddress);
  }
  bool HeaderAsked() const { return m_headerAsked.load(); }

 private:
  // Passes the whole messages at the front of `*in` on to `out` (or, for
  // answers to header requests, to `*later`); false when `out` is gone.
  bool PassOn(Bytes* in, int out, bool fromSource, std::vector<std::pair<Clock::time_point, Bytes>>* later) {
    while (in->size() >= peerframe::kHeaderSize) {
      peerframe::Header h;
      if (!peerframe::Decode(in->data(), &h) || h.bodyLength > peerframe::kMaxBody) {
        // Not a message the case reads: passed on as it came.
        const bool sent = peersocket::SendAll(out, in->data(), in->size(), kSendMs);
        in->clear();
        return sent;
      }
      const size_t whole = peerframe::kHeaderSize + h.bodyLength;
      if (in->size() < whole) break;
      const Bytes message(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(whole));
      in->erase(in->begin(), in->begin() + static_cast<std::ptrdiff_t>(whole));
      const bool header = h.kind == peerframe::kKindData && h.code == 63;
      if (header && !fromSource && h.reply == 0) m_headerAsked = true;
      if (header && fromSource && h.reply != 0 && m_headerLateMs != 0) {
        later->emplace_back(Clock::now() + std::chrono::milliseconds(m_headerLateMs), message);
        continue;
      }
      if (!peersocket::SendAll(out, message, kSendMs)) return false;
    }
    return true;
  }
  void Serve(int fd) override {
    const auto most = Clock::now() + std::chrono::milliseconds(kMostHoldMs);
    while (!m_stop && Clock::now() < most && !m_released())
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (m_stop) return;
    const int out = peersocket::Connect(m_target);
    if (out < 0) return;
    peersocket::NoDelay(fd);
    peersocket::NoDelay(out);
    std::vector<uint8_t> chunk(65536);
    Bytes pending[2];
    std::vector<std::pair<Clock::time_point, Bytes>> later;
    bool open = true;
    while (!m_stop && open) {
      const auto now = Clock::now();
      for (auto it = later.begin(); open && it != later.end();) {
        if (it->first > now) {
          ++it;
          continue;
        }
        open = peersocket::SendAll(fd, it->second, kSendMs);
        it = later.erase(it);
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {out, POLLIN, 0}};
      if (!open || ::poll(p, 2, kPollMs) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(p[i].fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
          open = false;
          continue;
        }
        pending[i].insert(pending[i].end(), chunk.begin(), chunk.begin() + n);
        open = PassOn(&pending[i], p[1 - i].fd, i == 1, &later);
      }
    }
    ::close(out);
  }

  uint16_t m_target = 0;
  std::function<bool()> m_released;
  unsigned m_headerLateMs = 0;
  std::atomic<bool> m_headerAsked{false};
};

class BesideAHeaderLiar : public PlayStage, public ::testing::WithParamInterface<std::tuple<HeaderLie, Order>> {
 protected:
  HeaderLie TheLie() const { return std::get<0>(GetParam()); }
  bool ThroughTheHedge() const { return std::get<1>(GetParam()) == Order::kThroughTheHedge; }
  std::vector<ListedServer> ListedEndPoints(uint16_t source) override {
    m_forged = ForgeHeader(SourceHeader(), TheLie());
    liar.Open(spec.firstId, m_forged);
    const bool opened = ThroughTheHedge() ? gate.Open(source, [] { return true; }, kHeaderLateMs)
                                          : gate.Open(source, [this] { return liar.Asked(63) > 0; }, 0);
    if (m_forged.empty() || !opened) {
      ADD_FAILURE() << "the lie cannot be told or the gate cannot listen";
      return PlayStage::ListedEndPoints(source);
    }
    return {{kGateAddress, gate.Port()}};
  }
  void WhileStarting() override {
    if (liar.Dialed() || (ThroughTheHedge() && !gate.HeaderAsked())) return;
    const uint16_t port = EntryPort();
    if (port != 0) liar.Dial(port);
  }
  unsigned PlayWaitMs() override { return 45000; }
  void TearDown() override {
    PlayStage::TearDown();
    liar.Close();
    gate.Close();
  }
  CHeaderLiar liar;
  CGate gate;
  Bytes m_forged;
};

TEST_P(BesideAHeaderLiar, TheViewerPlaysOnTheHonestHeader) {
  std::printf("with a peer forging the header (%s) asked %s, the viewer played after %u ms; the liar was asked 62 x "
              "%zu, 63 x %zu, 64 x %zu\n",
              NameOf(TheLie()),
              ThroughTheHedge() ? "through the hedge (the honest source answering the header 10 s late)"
                                : "first and the honest source after it",
              PlayMs(), liar.Asked(62), liar.Asked(63), liar.Asked(64));
  RecordProperty("play_ms", std::to_string(PlayMs()));
  // The liar was asked for the header, or the case shows nothing.
  ASSERT_GE(liar.Asked(63), 1u);
  const Bytes honest = SourceHeader();
  ASSERT_FALSE(honest.empty());
  EXPECT_NE(m_forged, honest);
  // The header the local stream is built on is the honest one.
  EXPECT_TRUE(ViewerHeader() == honest) << "the viewer holds " << ViewerHeader().size() << " header bytes, "
                                        << (ViewerHeader() == m_forged ? "the forged ones" : "not the honest ones");
  // Not held up by the lie until a request times out (beyond the honest
  // header's delay). The usual start plus the hedge is what it takes
  // (printed above: about 6 s asked first, 18 s through the hedge).
  const unsigned bound = static_cast<unsigned>(g_kernParameters.RequestTimeout_LongTime.Get()) +
                         (ThroughTheHedge() ? kHeaderLateMs : 0);
  EXPECT_LT(PlayMs(), bound);
  // The local stream carries the real video codec.
  EXPECT_EQ(ServedVideoCodec(), "wmv2\n");
  EXPECT_TRUE(KeepsPlaying(50, 30000));
}

INSTANTIATE_TEST_SUITE_P(Lies, BesideAHeaderLiar,
                         ::testing::Combine(::testing::Values(HeaderLie::kPacketSize, HeaderLie::kRenumbered, HeaderLie::kCodec),
                                            ::testing::Values(Order::kLiarFirst, Order::kThroughTheHedge)),
                         [](const ::testing::TestParamInfo<std::tuple<HeaderLie, Order>>& info) {
                           return std::string(NameOf(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == Order::kThroughTheHedge ? "_ThroughTheHedge"
                                                                                      : "_LiarAskedFirst");
                         });

}  // namespace
