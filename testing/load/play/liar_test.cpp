// A lying source beside the honest one: the channel server lists both as
// media servers, and the liar also calls on the viewer's peer entry, where
// the viewer takes it up as a party to fetch from. Whatever the liar
// answers (a window of 2^32-1 ids, a window that wraps, a bitmap shorter
// than its window, ids not asked for, headers that do not parse, packages
// of wrong sizes, cut or mislabelled answers, silence), the viewer's window
// keeps its size, takes no id far off (a claim of ids a little ahead of the
// source cannot be told from the truth), its memory stays bounded, the
// honest source keeps feeding it and its local player keeps streaming.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "testing/load/play/lyingsource.h"
#include "testing/load/play/playstage.h"

using namespace playload;

namespace {

class BesideALiar : public PlayStage {
 protected:
  std::vector<uint16_t> ExtraServers() override {
    if (!liar.Open(spec.firstId)) return {};
    return {liar.Port()};
  }
  void TearDown() override {
    PlayStage::TearDown();
    liar.Close();
  }
  void Run(std::vector<PackageLie> lies);

  CLyingSource liar;
};

void BesideALiar::Run(std::vector<PackageLie> lies) {
  ASSERT_NE(0, liar.Port());
  auto player = std::make_unique<WellBehaved>(PlayerPort(), PlayerPath());
  ASSERT_TRUE(Ok(player->Status())) << player->Status();
  ASSERT_TRUE(StreamGrows(*player, 16000, 15000));
  liar.SetPackageLies(std::move(lies));
  liar.SetEdge([this] { return LiveEdge(); });
  liar.Dial(PeerPort(), 4);
  // The viewer asks the liar (it drops it and takes it up again); the
  // window is watched meanwhile.
  const auto begin = std::chrono::steady_clock::now();
  const auto end = begin + std::chrono::seconds(15);
  std::string insane;
  // The longest the local player's stream stood still meanwhile.
  size_t lastBytes = player->Bytes();
  auto lastGrowth = begin;
  std::chrono::steady_clock::duration longestPause{};
  PumpUntil(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (player->Bytes() != lastBytes) {
          lastBytes = player->Bytes();
          lastGrowth = now;
        }
        longestPause = std::max(longestPause, now - lastGrowth);
        const PlayState s = Play();
        if (!Sane(s)) insane = s.Describe() + ", live edge " + std::to_string(LiveEdge());
        return !insane.empty() || std::chrono::steady_clock::now() >= end ||
               (liar.Asked(62) >= 40 && liar.Asked(64) + liar.Asked(63) >= 40);
      },
      30000);
  std::printf("the liar was connected %zu times and asked 62 x %zu, 63 x %zu, 64 x %zu\n", liar.Connections(),
              liar.Asked(62), liar.Asked(63), liar.Asked(64));
  EXPECT_TRUE(insane.empty()) << insane;
  EXPECT_GE(liar.Asked(62), 1u);
  EXPECT_GE(liar.Asked(64), 1u);
  EXPECT_TRUE(KeepsPlaying(50, 30000));
  // The local player's stream goes on.
  const size_t read = player->Bytes();
  const auto recovering = std::chrono::steady_clock::now();
  EXPECT_TRUE(StreamGrows(*player, 16000, 15000))
      << "the player read " << read << " bytes, then " << player->Bytes() - read << " more";
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::printf("beside the liar the local player's stream stood still %lld ms at most; afterwards it read 16000 bytes "
              "in %lld ms\n",
              static_cast<long long>(duration_cast<milliseconds>(longestPause).count()),
              static_cast<long long>(duration_cast<milliseconds>(std::chrono::steady_clock::now() - recovering).count()));
  const PlayState s = Play();
  EXPECT_TRUE(Sane(s)) << s.Describe();
  EXPECT_TRUE(s.hasHeader);
  liar.Close();
  player.reset();
  EXPECT_TRUE(Settled(30000));
  EXPECT_LT(PeakGrowthKiB(), GrowthBoundKiB(128));
}

// Package answers the viewer can see through: ids not asked for, a result
// that is not zero (besides the status and header lies and the answers cut,
// mislabelled or never sent).
TEST_F(BesideALiar, TheWindowStaysSaneAndTheHonestSourceKeepsFeeding) {
  Run({PackageLie::kFarOff, PackageLie::kBelow, PackageLie::kRefusedResult});
}

// Packages of sizes no packet of the stream has (0, 1 and 65535 bytes where
// every packet is 1600): laid into the received stream they would misplace
// every packet behind them and stop the local player's stream for good. The
// viewer leaves them out of its sample window (the ids stay missing for the
// honest source to fill), and the received stream refuses any of another
// size than the header's fixed packet size.
TEST_F(BesideALiar, PackagesOfWrongSizesDoNotStopThePlayer) { Run({PackageLie::kWrongSizes}); }

// Packages of the right size holding noise, under a header nobody has, or
// one id 500 times, each with a time stamp far ahead of the channel's time
// line: the viewer's fetch leaves out a package that is not a sound packet
// of its header's layout or whose time lies far off its neighbours', and
// drops the party; the sample stream waits no more than a moment for one
// package while later ones are due, so a lie that got through cannot hold
// back the stream behind it.
TEST_F(BesideALiar, NoiseOfThePacketSizeDoesNotStopThePlayer) {
  Run({PackageLie::kNoise, PackageLie::kUnknownHeader, PackageLie::kRepeated});
}

}  // namespace
