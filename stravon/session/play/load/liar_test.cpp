// A lying source beside the honest one: the channel server lists both as
// media servers, and the viewer asks both. Whatever the liar answers (a
// window of 2^32-1 ids, ids not asked for, headers that do not parse,
// packages of wrong sizes, cut or mislabelled answers, silence), the
// viewer's window keeps its size, takes no id far off (a claim of ids a
// little ahead of the source cannot be told from the truth), its memory
// stays bounded, and the honest source keeps feeding it.
#include <gtest/gtest.h>

#include <chrono>

#include "stravon/session/play/load/lyingsource.h"
#include "stravon/session/play/load/playstage.h"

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

  CLyingSource liar;
};

TEST_F(BesideALiar, TheWindowStaysSaneAndTheHonestSourceKeepsFeeding) {
  ASSERT_NE(0, liar.Port());
  // The viewer fetches from the honest source it was given first; the liar
  // also calls on the viewer's peer entry, where the viewer takes it up.
  liar.SetEdge([this] { return LiveEdge(); });
  liar.Dial(PeerPort(), 4);
  // The viewer asks the liar (it may drop it and come back); meanwhile the
  // window is watched.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string insane;
  PumpUntil(
      [&] {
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
  EXPECT_TRUE(KeepsPlaying(50, 30000));
  const PlayState s = Play();
  EXPECT_TRUE(Sane(s)) << s.Describe();
  EXPECT_TRUE(s.hasHeader);
  liar.Close();
  EXPECT_TRUE(Settled(30000));
  EXPECT_LT(PeakGrowthKiB(), GrowthBoundKiB(128));
}

}  // namespace
