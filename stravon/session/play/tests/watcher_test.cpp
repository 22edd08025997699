// The channel-living watcher on the frozen test clock, over a play-channel
// core of a test's own (in-process thread body ticked by the test, a real
// sample manager) and a top phase that records what it is told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fabrion/threadbody.h"
#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/playerrors.h"
#include "shared/pooled.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/testing/kernparameters_testing.h"
#include "stravon/info/channelinformation.h"
#include "stravon/session/play/channellivingwatcher.h"
#include "tessory/tessory.h"
#include "testing/fakes/listcommmanager.h"
#include "testing/scenes.h"

namespace {

constexpr uint32_t kTickMs = 200;

class CRecordingPhase : public IPhase {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override { return QkQueryInterface<IPhase>(this, iid, out); }
  HRESULT Finish(bool ok) override {
    ++finishes;
    lastOk = ok;
    return S_OK;
  }
  HRESULT IsFinished(bool* out) override {
    *out = finished;
    return finishedResult;
  }
  HRESULT HasNextPhase(bool* out) override {
    *out = false;
    return S_FALSE;
  }
  HRESULT CreateNextPhase(IPhase**) override { return E_UNEXPECTED; }

  int finishes = 0;
  bool lastOk = true;
  bool finished = true;
  HRESULT finishedResult = S_OK;
};

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKernParametersForTest();
    platform::testclock::Freeze();
    body = CreatePooled<CThreadBody>();
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, global->Build(body.Get(), nullptr));
    ASSERT_EQ(S_OK, CreateChannelInformation(info.Put()));
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), info.Get()));
    core = CreatePooled<CPlayChannelCore>();
    ASSERT_EQ(S_OK, core->InitIdentity(channel.Get(), true));
    core->State = 3;
    tessory = CQKPtr<ITessory>(CreatePooled<CTessory>().Get());
    ASSERT_EQ(S_OK, tessory->CreateSampleManager(samples.Put()));
    ASSERT_EQ(S_OK, samples->SetWindow(256, 8));
    ASSERT_EQ(S_OK, samples->Restart(0, 1));
    ASSERT_EQ(S_OK, core->SetSampleManager(samples.Get()));
    phase = CreatePooled<CRecordingPhase>();
    watcher = CChannelLivingWatcher::Create(core.Get(), phase.Get());
  }
  void TearDown() override {
    if (watcher) watcher->Stop();
    body->OnTick();  // removed pieces leave at the end of a tick
    if (core) core->Close();
    if (channel) channel->Close();
    body->Clear();
    global->Teardown();
    platform::testclock::Thaw();
    ResetKernParametersForTest();
  }

  // `ms` of the clock in 200 ms ticks (the channel server answering on
  // each while serverAnswers).
  void Run(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += kTickMs) {
      platform::testclock::Advance(kTickMs);
      if (serverAnswers) core->ServerAnswerTick = GetTickCount();
      body->OnTick();
    }
  }
  // Adds package `id` to the window.
  void AddPackage(uint32_t id) {
    CQKPtr<IBuffer> data;
    ASSERT_EQ(S_OK, MakeBuffer("p", 1, data.Put()));
    CQKPtr<IMediaPackage> package;
    ASSERT_EQ(S_OK, tessory->CreateMediaPackage(id, 1, id, id + 1, data.Get(), package.Put()));
    samples->AddPackage(package.Get());
  }
  // A run of `ms` during which a package arrives every `every` ms.
  void RunReceiving(uint32_t ms, uint32_t every) {
    for (uint32_t t = 0; t < ms; t += every) {
      AddPackage(nextId);
      ++nextId;
      Run(every);
    }
  }

  CQKPtr<CThreadBody> body;
  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> info;
  CQKPtr<CChannelCore> channel;
  CQKPtr<CPlayChannelCore> core;
  CQKPtr<ITessory> tessory;
  CQKPtr<ISampleManager> samples;
  CQKPtr<CRecordingPhase> phase;
  CQKPtr<CChannelLivingWatcher> watcher;
  uint32_t nextId = 0;
  bool serverAnswers = false;
};

TEST_F(Watcher, StartRegistersAndStopLeaves) {
  ASSERT_EQ(S_OK, watcher->Start());
  EXPECT_TRUE(watcher->Registered());
  EXPECT_EQ(GetTickCount(), watcher->LastChangeTick());
  EXPECT_EQ(1u, body->PieceCount());
  EXPECT_EQ(S_OK, watcher->Stop());
  EXPECT_EQ(S_OK, watcher->Stop());
  body->OnTick();
  EXPECT_EQ(0u, body->PieceCount());
}

TEST_F(Watcher, WithoutThreadBodyStartFails) {
  CQKPtr<CPlayChannelCore> bare = CreatePooled<CPlayChannelCore>();
  CQKPtr<CChannelLivingWatcher> lone = CChannelLivingWatcher::Create(bare.Get(), phase.Get());
  EXPECT_EQ(E_UNEXPECTED, lone->Start());
  EXPECT_FALSE(lone->Registered());
}

TEST_F(Watcher, AnEmptyChannelExpiresAfterTheLivingTimeOut) {
  const uint32_t timeout = static_cast<uint32_t>(g_kernParameters.Timeout_ChannelLiving.Get());
  ASSERT_EQ(300000u, timeout);
  ASSERT_EQ(S_OK, watcher->Start());
  Run(timeout - 3 * kTickMs);
  EXPECT_FALSE(watcher->Fired());
  EXPECT_EQ(0, phase->finishes);
  // The first look at the window (after a second) finds it empty, which
  // counts as its first change; the time-out runs from there.
  Run(1200 + 6 * kTickMs);
  EXPECT_TRUE(watcher->Fired());
  EXPECT_EQ(1, phase->finishes);
  EXPECT_FALSE(phase->lastOk);  // abandoned: no leaving report
  // The phase tree has ended: the core is stopped, failed and unticked.
  EXPECT_EQ(0, core->State.load());
  CQKPtr<ISampleManager> left;
  core->GetSampleManager(left.Put());
  EXPECT_FALSE(left);
  EXPECT_FALSE(watcher->Registered());
  body->OnTick();
  EXPECT_EQ(0u, body->PieceCount());
}

// The living time-out alone: the channel server answers throughout, so the
// quicker lost rule stays out of it.
TEST_F(Watcher, AChannelWhoseWindowKeepsMovingNeverExpires) {
  serverAnswers = true;
  ASSERT_EQ(S_OK, watcher->Start());
  RunReceiving(3 * 300000, 20000);
  EXPECT_FALSE(watcher->Fired());
  EXPECT_EQ(0, phase->finishes);
  EXPECT_EQ(3, core->State.load());
  // Once nothing arrives any more, it expires a time-out later.
  Run(300000 + 2000);
  EXPECT_TRUE(watcher->Fired());
  EXPECT_EQ(PLAYERR_NO_MEDIA, core->FailureCode.load());
}

// A start that no party holds while parties list later ids (the sample part
// keeps StartBehindSince) gives the channel up kStartBehindMs later with
// "no media", long before the living time-out; a start that comes right
// meanwhile does not.
TEST_F(Watcher, AStartNoPartyHoldsEndsWithinSeconds) {
  ASSERT_EQ(S_OK, watcher->Start());
  Run(10 * kTickMs);
  core->StartBehindSince = GetTickCount();
  Run(CChannelLivingWatcher::kStartBehindMs - 4 * kTickMs);
  EXPECT_FALSE(watcher->Fired());
  core->StartBehindSince = 0xFFFFFFFFu;  // a party lists the start after all
  Run(2 * CChannelLivingWatcher::kStartBehindMs);
  EXPECT_FALSE(watcher->Fired());
  EXPECT_EQ(0u, core->FailureCode.load());

  core->StartBehindSince = GetTickCount();
  Run(CChannelLivingWatcher::kStartBehindMs + 3 * kTickMs);
  EXPECT_TRUE(watcher->Fired());
  EXPECT_EQ(1, phase->finishes);
  EXPECT_FALSE(phase->lastOk);
  EXPECT_EQ(0, core->State.load());
  EXPECT_EQ(PLAYERR_NO_MEDIA, core->FailureCode.load());
}

// A channel whose parties have all gone ends with "connection lost" about
// kLostMs later even while its window still moves (the player drains what is
// held, packages fill in below the newest), as long as nothing new comes;
// before then it goes on.
TEST_F(Watcher, AChannelWhosePartiesWentEndsWhileItsWindowStillMoves) {
  CQKPtr<testfakes::CListCommManager> manager = CreatePooled<testfakes::CListCommManager>();
  manager->extraCount = 1;  // a party connected
  ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(manager.Get()));
  ASSERT_EQ(S_OK, watcher->Start());
  // Every other id while the parties serve.
  for (int i = 0; i < 40; ++i) {
    AddPackage(nextId);
    nextId += 2;
    Run(kTickMs);
  }
  ASSERT_FALSE(watcher->Fired());
  manager->extraCount = 0;  // every party gone
  const uint32_t gone = GetTickCount();
  // The gaps below the newest fill in, one a second: the window moves, but
  // no new package comes.
  uint32_t gap = 1;
  while (!watcher->Fired() && static_cast<uint32_t>(GetTickCount() - gone) < 3 * CChannelLivingWatcher::kLostMs) {
    if (gap < nextId) {
      AddPackage(gap);
      gap += 2;
    }
    Run(1000);
    if (static_cast<uint32_t>(GetTickCount() - gone) < CChannelLivingWatcher::kLostMs) {
      ASSERT_FALSE(watcher->Fired()) << "ended before kLostMs without parties";
    }
  }
  ASSERT_TRUE(watcher->Fired()) << "a moving window without new packages kept the play going";
  EXPECT_LE(static_cast<uint32_t>(GetTickCount() - gone), CChannelLivingWatcher::kLostMs + 4000);
  EXPECT_EQ(PLAYERR_CONNECTION_LOST, core->FailureCode.load());
  ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(nullptr));
}

// The start rule is judged again when it would act: a viewer that has come
// to hold a package, a party whose status now lies within the fetch's reach
// (its window beginning right at the viewer's window end) or a party that
// still owes its first status keeps the play; every party past the window
// ends it, also once the late status comes and lists only later ids.
TEST_F(Watcher, AStartOutOfReachIsJudgedAgainWhenTheRuleWouldAct) {
  // A party's status: a window of 256 ids from `base`, all held.
  auto status = [&](uint32_t base) {
    CQKPtr<ISampleExistence> e;
    EXPECT_EQ(S_OK, tessory->CreateSampleExistence(e.Put()));
    const IdRange window{base, 256};
    EXPECT_EQ(S_OK, e->SetWindow(&window));
    EXPECT_EQ(S_OK, e->SetAllPackages(true));
    return e;
  };
  // The viewer's window is 256 ids from 0 (blocks of 8).
  struct Case {
    const char* name;
    std::vector<uint32_t> bases;  // the parties' windows
    bool awaiting;                // a party owes its first status
    bool holds;                   // the viewer holds a package
    bool ends;
  };
  for (const Case& c : {Case{"every party past the window", {512, 264}, false, false, true},
                        Case{"a party from the window's end", {512, 256}, false, false, false},
                        Case{"the viewer holds a package", {512}, false, true, false},
                        Case{"a party owes its first status", {512}, true, false, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(S_OK, watcher->Start());
    Run(5 * kTickMs);
    core->StartBehindSince = GetTickCount();  // as the sample part first saw it
    std::vector<CQKPtr<ISampleExistence>> statuses;
    for (uint32_t base : c.bases) statuses.push_back(status(base));
    core->SetPartyStatuses(statuses, c.awaiting);
    if (c.holds) AddPackage(40);
    Run(CChannelLivingWatcher::kStartBehindMs + 3 * kTickMs);
    EXPECT_EQ(c.ends, watcher->Fired());
    EXPECT_EQ(c.ends ? PLAYERR_NO_MEDIA : 0u, core->FailureCode.load());
    if (c.awaiting) {
      // The owed status comes and lists only later ids: the rule acts.
      statuses.push_back(status(1024));
      core->SetPartyStatuses(statuses, false);
      Run(3 * kTickMs);
      EXPECT_TRUE(watcher->Fired());
      EXPECT_EQ(PLAYERR_NO_MEDIA, core->FailureCode.load());
    }
    TearDown();
    SetUp();
  }
}

// A channel whose parties have all gone waits for them while the channel
// server still answers its requests for peers (a short outage of the only
// source), and goes on once media comes back; once the server falls silent
// too, the play ends as lost about kLostMs later.
TEST_F(Watcher, AChannelWhoseServerStillAnswersWaitsForItsParties) {
  CQKPtr<testfakes::CListCommManager> manager = CreatePooled<testfakes::CListCommManager>();
  manager->extraCount = 1;
  ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(manager.Get()));
  ASSERT_EQ(S_OK, watcher->Start());
  RunReceiving(10000, 200);
  ASSERT_FALSE(watcher->Fired());
  // The source goes away for 25 s; the server answers every 12 s.
  manager->extraCount = 0;
  for (uint32_t t = 0; t < 25000; t += 1000) {
    if (t % 12000 == 0) core->ServerAnswerTick = GetTickCount();
    Run(1000);
    ASSERT_FALSE(watcher->Fired()) << "ended " << t << " ms into the outage while the server answered";
  }
  manager->extraCount = 1;  // back, with media
  RunReceiving(10000, 200);
  EXPECT_FALSE(watcher->Fired());
  EXPECT_EQ(0u, core->FailureCode.load());

  // Now the source and the server go: lost about kLostMs after the last
  // answer and the last party.
  core->ServerAnswerTick = GetTickCount();
  manager->extraCount = 0;
  const uint32_t gone = GetTickCount();
  while (!watcher->Fired() && static_cast<uint32_t>(GetTickCount() - gone) < 60000) Run(kTickMs);
  ASSERT_TRUE(watcher->Fired());
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - gone), CChannelLivingWatcher::kLostMs);
  EXPECT_LE(static_cast<uint32_t>(GetTickCount() - gone), CChannelLivingWatcher::kLostMs + 2000);
  EXPECT_EQ(PLAYERR_CONNECTION_LOST, core->FailureCode.load());
  ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(nullptr));
}

// A channel whose source and server froze (their processes stopped, their
// sockets open: the party stays connected) ends as lost about kLostMs after
// the last package, as one whose connections closed does.
TEST_F(Watcher, AChannelGoneSilentWithItsConnectionsOpenEndsAsLost) {
  CQKPtr<testfakes::CListCommManager> manager = CreatePooled<testfakes::CListCommManager>();
  manager->extraCount = 1;
  ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(manager.Get()));
  ASSERT_EQ(S_OK, watcher->Start());
  core->ServerAnswerTick = GetTickCount();
  RunReceiving(10000, 200);
  const uint32_t frozen = GetTickCount();
  while (!watcher->Fired() && static_cast<uint32_t>(GetTickCount() - frozen) < 60000) Run(kTickMs);
  ASSERT_TRUE(watcher->Fired()) << "a silent channel with its connections open played on";
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - frozen), CChannelLivingWatcher::kLostMs);
  EXPECT_LE(static_cast<uint32_t>(GetTickCount() - frozen), CChannelLivingWatcher::kLostMs + 2400);
  EXPECT_EQ(PLAYERR_CONNECTION_LOST, core->FailureCode.load());
  ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(nullptr));
}

// Whatever the parties and the channel server do, a play that had media
// ends as lost when, and only when, no new package has come for kLostMs and
// the channel server has not answered within its span; parties connected
// or gone make no difference, and with the living time-out off it never
// ends so. Scenes of stretches: packages coming (at some pace) or not, the
// server answering (every few seconds) or not, a party connected or not.
// The watcher looks every 600 ms and reads the window once a second, so it
// may act up to kActSlackMs after the rule holds, never before.
TEST_F(Watcher, APlayEndsAsLostIffNoMediaAndNoServerAnswerForTheSpan) {
  constexpr uint32_t kActSlackMs = 2400;
  constexpr uint32_t kSceneMs = 150000;
  scenes::ForEachSeed(40, [&](uint32_t seed) {
    std::mt19937 random(seed);
    const bool off = scenes::Chance(random, 15);
    if (off) g_kernParameters.Timeout_ChannelLiving = -1;
    if (scenes::Chance(random, 25)) g_kernParameters.Interval_GetSeed = 30000;  // asked seldom
    // An answer counts for the rule's span, or the asking interval and 5 s
    // when that is longer.
    const int64_t answerSpan =
        std::max<int64_t>(CChannelLivingWatcher::kLostMs, g_kernParameters.Interval_GetSeed.Get() + 5000);
    CQKPtr<testfakes::CListCommManager> manager = CreatePooled<testfakes::CListCommManager>();
    ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(manager.Get()));
    ASSERT_EQ(S_OK, watcher->Start());
    const uint32_t start = GetTickCount();
    uint32_t lastPackage = 0xFFFFFFFFu;
    uint32_t lastAnswer = 0xFFFFFFFFu;
    while (!watcher->Fired() && static_cast<uint32_t>(GetTickCount() - start) < kSceneMs) {
      const bool media = scenes::Chance(random, 50);
      const uint32_t every = scenes::Draw(random, 1, 10) * kTickMs;
      const bool answers = scenes::Chance(random, 35);
      const uint32_t answerEvery = scenes::Draw(random, 5, 60) * kTickMs;
      manager->extraCount = scenes::Draw(random, 0, 2);
      const uint32_t length = scenes::Draw(random, 1, 150) * kTickMs;
      for (uint32_t t = 0; t < length && !watcher->Fired(); t += kTickMs) {
        const uint32_t now = GetTickCount();
        if (media && t % every == 0) {
          AddPackage(nextId++);
          lastPackage = now;
        }
        if (answers && t % answerEvery == 0) {
          core->ServerAnswerTick = now;
          lastAnswer = now;
        }
        Run(kTickMs);
        const uint32_t after = GetTickCount();
        // Quiet at `at`: no package for `span` and no server answer for the
        // server's span before it (an event after `at` breaks the quiet).
        auto since = [](uint32_t at, uint32_t event) {
          return event == 0xFFFFFFFFu ? INT64_MAX : int64_t{static_cast<int32_t>(at - event)};
        };
        auto quiet = [&](uint32_t at, uint32_t span) {
          return lastPackage != 0xFFFFFFFFu && since(at, lastPackage) >= span &&
                 since(at, lastAnswer) >= answerSpan;
        };
        if (watcher->Fired()) {
          EXPECT_FALSE(off) << "ended with the living time-out off";
          EXPECT_EQ(PLAYERR_CONNECTION_LOST, core->FailureCode.load());
          EXPECT_TRUE(quiet(after, CChannelLivingWatcher::kLostMs))
              << "ended " << static_cast<uint32_t>(after - lastPackage) << " ms after a package, "
              << static_cast<uint32_t>(after - lastAnswer) << " ms after a server answer";
        } else if (!off) {
          ASSERT_FALSE(quiet(after - kActSlackMs, CChannelLivingWatcher::kLostMs))
              << "still playing " << static_cast<uint32_t>(after - lastPackage) << " ms after the last package, "
              << static_cast<uint32_t>(after - lastAnswer) << " ms after the last server answer";
        }
      }
    }
    ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(nullptr));
    TearDown();
    SetUp();
  });
}

// The causes the watcher names: the living time-out is "no media", a
// rejection the channel server's refusal.
TEST_F(Watcher, NamesTheCauseOfEachExpiry) {
  ASSERT_EQ(S_OK, watcher->Start());
  Run(300000 + 2000);
  ASSERT_TRUE(watcher->Fired());
  EXPECT_EQ(PLAYERR_NO_MEDIA, core->FailureCode.load());

  CQKPtr<CChannelLivingWatcher> second = CChannelLivingWatcher::Create(core.Get(), phase.Get());
  core->FailureCode = 0;
  core->State = 3;
  ASSERT_EQ(S_OK, second->Start());
  core->RejectionMark = 0xFFFFFFFFu;
  Run(3 * kTickMs);
  EXPECT_TRUE(second->Fired());
  EXPECT_EQ(PLAYERR_SERVER_UNREACHABLE, core->FailureCode.load());
  second->Stop();
}

TEST_F(Watcher, ARejectionMarkAbandonsWithinThreeTicks) {
  ASSERT_EQ(S_OK, watcher->Start());
  Run(10 * kTickMs);
  ASSERT_FALSE(watcher->Fired());
  core->RejectionMark = 0xFFFFFFFFu;
  Run(3 * kTickMs);
  EXPECT_TRUE(watcher->Fired());
  EXPECT_EQ(1, phase->finishes);
  EXPECT_EQ(0, core->State.load());
}

// Off means off for the quicker rules too: a start no party holds and a
// channel without parties or server answers do not end the play.
TEST_F(Watcher, WithTheTimeOutOffOnlyARejectionFires) {
  g_kernParameters.Timeout_ChannelLiving = -1;
  CQKPtr<testfakes::CListCommManager> manager = CreatePooled<testfakes::CListCommManager>();
  manager->extraCount = 1;
  ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(manager.Get()));
  ASSERT_EQ(S_OK, watcher->Start());
  core->StartBehindSince = GetTickCount();
  Run(2 * CChannelLivingWatcher::kStartBehindMs);
  EXPECT_FALSE(watcher->Fired()) << "the start rule fired";
  core->StartBehindSince = 0xFFFFFFFFu;
  RunReceiving(5000, 200);
  manager->extraCount = 0;  // every party gone, the server silent
  Run(3 * CChannelLivingWatcher::kLostMs);
  EXPECT_FALSE(watcher->Fired()) << "the lost-channel rule fired";
  Run(2 * 300000);
  EXPECT_FALSE(watcher->Fired());
  EXPECT_EQ(0u, core->FailureCode.load());
  core->RejectionMark = 0xFFFFFFFFu;
  Run(3 * kTickMs);
  EXPECT_TRUE(watcher->Fired());
  ASSERT_EQ(S_OK, core->SetCommunicationManagerForTest(nullptr));
}

// The clean-up waits for the abandoned tree to end, and a failing
// question counts as ended.
TEST_F(Watcher, CleanUpWaitsForThePhaseTree) {
  phase->finished = false;
  ASSERT_EQ(S_OK, watcher->Start());
  core->RejectionMark = 0xFFFFFFFFu;
  Run(3 * kTickMs);
  ASSERT_TRUE(watcher->Fired());
  EXPECT_EQ(3, core->State.load());
  EXPECT_TRUE(watcher->Registered());
  Run(6 * kTickMs);
  EXPECT_EQ(1, phase->finishes);  // abandoned once only
  EXPECT_EQ(3, core->State.load());
  phase->finishedResult = E_FAIL;
  Run(3 * kTickMs);
  EXPECT_EQ(0, core->State.load());
  EXPECT_FALSE(watcher->Registered());
}

}  // namespace
