// The progress of CPlayChannelAdv: the arithmetic case by case, then the
// buffering and playing progress of a running object on the frozen clock.
#include "stravon/player/tests/playerfixture.h"

namespace playertest {
namespace {

TEST(PlayerPercent, Table) {
  struct Case {
    int64_t x, d;
    uint32_t expected;
  } const cases[] = {
      {0, 100, 0},       {50, 100, 50},    {100, 100, 100}, {150, 100, 100}, {-5, 100, 0},
      {0, 0, 0},         {1, 0, 100},      {-1, 0, 100},    {-50, -100, 50}, {3, 7, 42},
      {0xFFFFFFFFLL * 2, 0xFFFFFFFFLL, 100},  // sums of two uint32 counts do not wrap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, playadv::Percent(c.x, c.d)) << c.x << " / " << c.d;
  }
}

TEST(PlayerBufferingPercent, Table) {
  const uint32_t t0 = 0x20000000u;
  struct Case {
    const char* name;
    playadv::BufferingInputs in;
    uint32_t expected;
  } const cases[] = {
      // Window 1000 at 32 % is full at 320 packages.
      {"no package yet", {t0 + 3000, t0, t0 + 3000, 1000, true, 0, 32}, 0},
      {"no header", {t0 + 3000, t0, t0 + 3000, 1000, false, 320, 32}, 0},
      {"zero window", {t0 + 3000, t0, t0 + 3000, 0, true, 320, 32}, 0},
      {"half the time, full", {t0 + 1500, t0, t0 + 3000, 1000, true, 320, 32}, 50},
      {"time passed, quarter full", {t0 + 9000, t0, t0 + 3000, 1000, true, 80, 32}, 25},
      {"time passed, over full", {t0 + 9000, t0, t0 + 3000, 1000, true, 999, 32}, 100},
      {"at the start", {t0, t0, t0 + 3000, 1000, true, 320, 32}, 0},
      {"equal ticks", {t0 + 10, t0, t0, 1000, true, 160, 32}, 50},
      {"expected before buffering", {t0 + 10, t0, t0 - 500, 1000, true, 160, 32}, 50},
      {"across the wrap", {0x00000100u, 0xFFFFF000u, 0x00001000u, 1000, true, 320, 32}, 53},
      {"negative share setting", {t0 + 3000, t0, t0 + 3000, 1000, true, 320, -5}, 0},
      {"huge window", {t0 + 3000, t0, t0 + 3000, 0xFFFFFFFFu, true, 0x7FFFFFFFu, 100}, 49},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, playadv::BufferingPercent(c.in)) << c.name;
  }
}

TEST_F(PlayerTest, BufferingProgressFollowsTimeAndFill) {
  ToBuffering();
  CFakePlayChannel* play = Play();
  play->windowSize = 1000;
  play->stdTick = kStart + 1000;  // expected playing at kStart + 4000
  EXPECT_EQ(0u, Progress());      // reported 1: no header yet
  play->hasHeader = true;
  play->realPackageCount = 0;
  platform::testclock::Advance(2000);
  EXPECT_EQ(0u, Progress());  // nothing received yet
  play->realPackageCount = 320;
  EXPECT_EQ(50u, Progress());  // 2000 of 4000 ms
  platform::testclock::Advance(10000);
  play->realPackageCount = 160;
  EXPECT_EQ(50u, Progress());  // time passed: the fill share caps it
  play->realPackageCount = 500;
  // Full, but the player has not been fed: held at 97.
  EXPECT_EQ(97u, Progress());
  Server()->played = true;
  EXPECT_EQ(100u, Progress());

  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  EXPECT_EQ(std::to_wstring(kStart + 4000), dump->Get(L"ExpectPlayingTick"));
  EXPECT_STREQ(L"100", dump->Get(L"Now2LvlProgPerc"));
}

TEST_F(PlayerTest, BufferingProgressIsNotCappedWithoutServer) {
  adv->SetPlayerServerPort(CPlayChannelAdv::kNoServer);
  ToBuffering();
  Play()->hasHeader = true;
  Play()->windowSize = 100;
  Play()->realPackageCount = 100;
  Play()->stdTick = kStart - 3000;
  platform::testclock::Advance(10);
  EXPECT_EQ(100u, Progress());
}

TEST_F(PlayerTest, BufferingProgressUsesTheTuningValues) {
  ASSERT_TRUE(SetKernParameterForTest("adv_params.PlayChannelAdv_Delay_Playing", 1000));
  ASSERT_TRUE(SetKernParameterForTest("adv_params.PlayChannelAdv_Full_PackageCount_Percent", 50));
  ASSERT_TRUE(SetKernParameterForTest("adv_params.PlayChannelAdv_Max_2LvlProgPerc_Buffering_When_CanNot_Played", 90));
  ToBuffering();
  Play()->hasHeader = true;
  Play()->windowSize = 200;
  Play()->stdTick = kStart;
  Play()->realPackageCount = 50;  // half of 100
  platform::testclock::Advance(400);
  EXPECT_EQ(40u, Progress());
  platform::testclock::Advance(600);
  EXPECT_EQ(50u, Progress());
  Play()->realPackageCount = 100;
  EXPECT_EQ(90u, Progress());
}

TEST_F(PlayerTest, InChannelButNotPlayedMovesTheStoredStateBackOnce) {
  ToConnecting();
  Play()->state = 3;
  Play()->hasHeader = true;
  platform::testclock::Advance(100);
  EXPECT_EQ(2u, State());
  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  // The progress of that step stored 2; the next step stores 3 again.
  EXPECT_STREQ(L"buffering", dump->Get(L"NowProgress"));
  EXPECT_EQ(std::to_wstring(kStart + 100), dump->Get(L"BufferingTick"));
  EXPECT_EQ(std::to_wstring(kStart + 100), dump->Get(L"PlayingTick"));
  platform::testclock::Advance(100);
  EXPECT_EQ(2u, State());
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  EXPECT_STREQ(L"playing", dump->Get(L"NowProgress"));
  EXPECT_EQ(std::to_wstring(kStart + 100), dump->Get(L"BufferingTick"));
  EXPECT_EQ(std::to_wstring(kStart + 200), dump->Get(L"PlayingTick"));
}

TEST_F(PlayerTest, PlayingProgressIsTheFilledShareOfTheWindow) {
  ToPlaying();
  Play()->windowSize = 400;
  Play()->realPackageCount = 100;
  Play()->occupiedCount = 50;
  EXPECT_EQ(37u, Progress());
  Play()->realPackageCount = 500;
  EXPECT_EQ(100u, Progress());
  Play()->windowSize = 0;
  Play()->realPackageCount = 0;
  Play()->occupiedCount = 0;
  EXPECT_EQ(0u, Progress());
}

TEST_F(PlayerTest, FailingReadingsResetWithError) {
  struct Case {
    const char* name;
    bool playing;
    HRESULT sample, stream;
  } const cases[] = {
      {"buffering, stream unreadable", false, S_OK, E_UNEXPECTED},
      {"playing, samples unreadable", true, E_ABORT, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.playing) {
      ToPlaying();
    } else {
      ToBuffering();
      Play()->hasHeader = true;
    }
    CQKPtr<CFakePlayChannel> play(Play());
    play->streamStatusResult = c.stream;
    play->sampleStatusResult = c.sample;
    uint32_t progress = 0;
    EXPECT_TRUE(FAILED(adv->GetProgress(&progress)));
    EXPECT_EQ(0xFFFFFFFFu, ErrorCode());
    EXPECT_EQ(0u, Progress());
    EXPECT_EQ(1, play->closes);
  }
}

// A media player server that gave up setting its stream up answers IsPlayed
// with a failure: the play fails with the error code the control shows,
// instead of holding the player at "buffering" (up to 97 %) for ever. A
// server that only has not been played enough yet changes nothing.
TEST_F(PlayerTest, AServerThatCannotFeedThePlayerFailsThePlay) {
  constexpr HRESULT kCannotOpen = static_cast<HRESULT>(0xC00D002Fu);  // the runtime's "invalid data"
  struct Case {
    const char* name;
    bool inChannel;
  } const cases[] = {{"entering", false}, {"in channel, held back at buffering", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ToConnecting();
    CQKPtr<CFakePlayChannel> play(Play());
    CQKPtr<CFakeServer> server(Server());
    ASSERT_TRUE(server);
    if (c.inChannel) {
      play->state = 3;
      play->hasHeader = true;
      play->windowSize = 100;
      play->realPackageCount = 100;
      platform::testclock::Advance(10000);
      EXPECT_EQ(2u, State());
      EXPECT_EQ(97u, Progress());
    }
    EXPECT_EQ(0u, ErrorCode());
    server->playedResult = kCannotOpen;
    uint32_t state = 0xEEEEEEEEu;
    EXPECT_EQ(kCannotOpen, adv->GetState(&state));
    EXPECT_EQ(PLAYERR_MEDIA_SETUP, ErrorCode());
    EXPECT_EQ(0u, State());
    EXPECT_EQ(1, server->stops);
    EXPECT_EQ(1, play->closes);
    EXPECT_EQ(S_OK, adv->Start());  // it can be started again
  }
}

}  // namespace
}  // namespace playertest
