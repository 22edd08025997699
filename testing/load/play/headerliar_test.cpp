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

#include "platform/wmf/asfobjects.h"
#include "platform/wmf/tests/asfbytes.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/session/samples/samplefetchmessages.h"
#include "stravon/session/samples/samplestatusmessages.h"
#include "testing/load/play/lyingsource.h"
#include "testing/load/play/peerwire.h"
#include "testing/load/play/playstage.h"
#include "testing/load/play/servinglistener.h"
#include "testing/load/play/sourcerelay.h"
#include "testing/load/transport/peersocket.h"
#include "tools/mediagen/mediagen.h"

using namespace playload;

namespace {

constexpr uint32_t kGateAddress = 0x7F000007u;
// How late the honest source answers the header where the liar is asked
// through the hedge.
constexpr unsigned kHeaderLateMs = 10000;

enum class Order { kLiarFirst, kThroughTheHedge };

class BesideAHeaderLiar : public PlayStage, public ::testing::WithParamInterface<std::tuple<HeaderLie, Order>> {
 protected:
  HeaderLie TheLie() const { return std::get<0>(GetParam()); }
  bool ThroughTheHedge() const { return std::get<1>(GetParam()) == Order::kThroughTheHedge; }
  std::vector<ListedServer> ListedEndPoints(uint16_t source) override {
    m_forged = ForgeHeader(SourceHeader(), TheLie());
    liar.Open(spec.firstId, m_forged);
    CSourceRelay::Rules rules;
    if (ThroughTheHedge())
      rules.headerLateMs = kHeaderLateMs;
    else
      rules.released = [this] { return liar.Asked(63) > 0; };
    const bool opened = gate.Open(kGateAddress, source, rules);
    if (m_forged.empty() || !opened) {
      ADD_FAILURE() << "the lie cannot be told or the gate cannot listen";
      return PlayStage::ListedEndPoints(source);
    }
    return {{kGateAddress, gate.Port()}};
  }
  void WhileStarting() override {
    if (liar.Dialed() || (ThroughTheHedge() && gate.Asked(63) == 0)) return;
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
  CSourceRelay gate;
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
