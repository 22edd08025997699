// The dump of CPlayChannelAdv: its keys, their values and their order after
// the play channel's own keys.
#include "stravon/player/tests/playerfixture.h"

namespace playertest {
namespace {

// The table fixes both the keys and their order. Without a play channel no other keys come first,
// and times not yet taken appear as 4294967295, the unset mark 0xFFFFFFFF.
TEST_F(PlayerTest, DumpOfANewObject) {
  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  const wchar_t* const expected[][2] = {
      {L"NowProgress", L"stopped"},         {L"Now2LvlProgPerc", L"0"},
      {L"ErrorCode", L"0"},                 {L"ExpectPlayingTick", L"4294967295"},
      {L"ConnectingTick", L"4294967295"},   {L"BufferingTick", L"4294967295"},
      {L"PlayingTick", L"4294967295"},      {L"CleaningTick", L"4294967295"},
      {L"StoppedTick", L"4294967295"},      {L"MediaPlayerServerTick", L"4294967295"},
  };
  // Checked before the loop, which runs to the dump's count and would otherwise read past the end
  // of the table.
  ASSERT_EQ(static_cast<int32_t>(std::size(expected)), dump->GetCount());
  for (int32_t i = 0; i < dump->GetCount(); ++i) {
    EXPECT_STREQ(expected[i][0], dump->GetKey(i));
    EXPECT_STREQ(expected[i][1], dump->GetValue(i));
  }
  EXPECT_EQ(E_INVALIDARG, adv->Dump(nullptr));
  EXPECT_EQ(E_INVALIDARG, adv->GetDebugInfo(nullptr));
}

TEST_F(PlayerTest, DumpWhilePlaying) {
  adv->SetPlayerServerPort(0);
  ToPlaying();
  // 4 packages in a window of 10 give the 40 percent expected below.
  Play()->windowSize = 10;
  Play()->realPackageCount = 4;
  // Separates the cleaning tick from the playing tick, which stays at kStart.
  platform::testclock::Advance(250);
  EXPECT_EQ(40u, Progress());
  ASSERT_EQ(S_OK, adv->Stop());

  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  // The play channel's own keys come first.
  EXPECT_STREQ(L"ServiceType", dump->GetKey(0));
  EXPECT_STREQ(L"Serving", dump->GetValue(0));
  EXPECT_FALSE(dump->Exists(L"MediaPlayerServer.Entry"));  // stopped with the play
  EXPECT_STREQ(L"cleaning", dump->Get(L"NowProgress"));
  // Still the value from the last step. Neither Stop nor the dump recalculates it, whereas a step
  // during cleaning would set it to 0.
  EXPECT_STREQ(L"40", dump->Get(L"Now2LvlProgPerc"));
  EXPECT_STREQ(L"0", dump->Get(L"ErrorCode"));
  EXPECT_EQ(std::to_wstring(kStart), dump->Get(L"ConnectingTick"));
  EXPECT_EQ(std::to_wstring(kStart), dump->Get(L"PlayingTick"));
  EXPECT_EQ(std::to_wstring(kStart + 250), dump->Get(L"CleaningTick"));
  // Stopping the server clears its tick, although the play channel is still held.
  EXPECT_STREQ(L"4294967295", dump->Get(L"MediaPlayerServerTick"));
}

// The dump only shows what is stored. A broken play channel therefore still appears as connecting
// without an error until GetState runs a step, which fails, resets the object and stores the code.
TEST_F(PlayerTest, DumpShowsTheServerAndRunsNoStep) {
  ToConnecting();
  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  EXPECT_STREQ(L"127.0.0.1:40001", dump->Get(L"MediaPlayerServer.Entry"));
  EXPECT_EQ(std::to_wstring(kStart), dump->Get(L"MediaPlayerServerTick"));

  // A failed channel is seen only by the next step.
  Play()->state = 0;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  EXPECT_STREQ(L"connecting", dump->Get(L"NowProgress"));
  EXPECT_STREQ(L"0", dump->Get(L"ErrorCode"));
  uint32_t state = 0;
  EXPECT_EQ(E_FAIL, adv->GetState(&state));
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  EXPECT_STREQ(L"stopped", dump->Get(L"NowProgress"));
  EXPECT_STREQ(L"4294967295", dump->Get(L"ErrorCode"));
}

}  // namespace
}  // namespace playertest
