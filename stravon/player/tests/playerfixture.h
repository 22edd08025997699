// The fixture of the CPlayChannelAdv tests: a frozen clock, default tuning
// values, fake media player servers, and helpers that drive an object into
// each of its states.
#pragma once

#include <gtest/gtest.h>

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/player/playchanneladv.h"
#include "stravon/player/tests/playerfakes.h"

namespace playertest {

class PlayerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kStart = 0x10000000u;
  static constexpr uint32_t kUnset = 0xFFFFFFFFu;

  void SetUp() override {
    platform::testclock::Freeze();
    platform::testclock::SetTick(kStart);
    ResetKernParametersForTest();
    Servers() = FakeServers{};
    adv = CreatePooled<CPlayChannelAdv>();
    adv->SetMediaPlayerServerMaker(&MakeFakeServer);
    global = MakeGlobal();
    channel = MakeChannel();
    station = MakeStation();
  }

  void TearDown() override {
    adv = nullptr;
    Servers().made.clear();
    platform::testclock::Thaw();
  }

  uint32_t State() {
    uint32_t state = 0xEEEEEEEEu;
    EXPECT_TRUE(SUCCEEDED(adv->GetState(&state)));
    return state;
  }
  uint32_t Progress() {
    uint32_t progress = 0xEEEEEEEEu;
    EXPECT_TRUE(SUCCEEDED(adv->GetProgress(&progress)));
    return progress;
  }
  uint32_t ErrorCode() {
    uint32_t code = 0xEEEEEEEEu;
    EXPECT_EQ(S_OK, adv->GetErrorCode(&code));
    return code;
  }
  // The play channel the object holds (a fake).
  CFakePlayChannel* Play() {
    CQKPtr<IPlayChannel> held;
    if (FAILED(adv->GetPlayChannel(held.Put()))) return nullptr;
    return static_cast<CFakePlayChannel*>(held.Get());
  }
  CFakeServer* Server() { return Servers().made.empty() ? nullptr : Servers().made.back().Get(); }

  // Stored state 1: a direct play whose channel is entering.
  void ToConnecting() {
    ASSERT_EQ(S_OK, adv->SetChannel(global.Get(), channel.Get()));
    ASSERT_EQ(S_OK, adv->Start());
    ASSERT_EQ(1u, State());
  }
  // Stored state 2: a station play whose lookup was answered.
  void ToBuffering() {
    ASSERT_EQ(S_OK, adv->Init(global.Get(), station.Get(), L"ch-7", nullptr));
    ASSERT_EQ(S_OK, adv->Start());
    ASSERT_TRUE(station->lookup);
    station->lookup->Answer({L"ch-7"});
    ASSERT_EQ(1u, State());  // no header yet
    ASSERT_NE(nullptr, Play());
  }
  // Stored state 3: a direct play whose channel is in the channel and whose
  // player has been fed.
  void ToPlaying() {
    Servers().played = true;
    ToConnecting();
    Play()->state = 3;
    ASSERT_EQ(3u, State());
  }
  // Stored state 4: stopped while playing, the channel not yet leaving.
  void ToCleaning() {
    ToPlaying();
    ASSERT_EQ(S_OK, adv->Stop());
    Play()->state = 4;
    ASSERT_EQ(4u, State());
  }

  CQKPtr<CPlayChannelAdv> adv;
  CQKPtr<CFakeGlobal> global;
  CQKPtr<CFakeChannel> channel;
  CQKPtr<CFakeStation> station;
};

}  // namespace playertest
