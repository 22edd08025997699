// CPlayChannelAdv against fake entity objects, play channels and servers:
// the state table, the lookup on a station, the reported state, failures
// and resets, and what every new play channel is given.
#include <functional>

#include "shared/buffer.h"
#include "shared/iplayerurl.h"
#include "stravon/player/tests/playerfixture.h"
#include "tessory/tessory.h"

namespace playertest {
namespace {

// The object answers for its own interfaces and for IQKUnknown. It is not itself a play channel,
// so that request is refused and the out pointer is null.
TEST_F(PlayerTest, AnswersItsInterfaces) {
  for (const QKIID* iid : {&IPlayChannelAdv::Iid(), &IXDebugger::Iid(), &IQKUnknown::Iid()}) {
    CQKPtr<IQKUnknown> out;
    EXPECT_EQ(S_OK, adv->QueryInterface(*iid, out.PutVoid()));
    EXPECT_TRUE(out);
  }
  void* out = nullptr;
  EXPECT_EQ(E_NOINTERFACE, adv->QueryInterface(IPlayChannel::Iid(), &out));
  EXPECT_EQ(nullptr, out);
}

// Before Init or SetChannel there is nothing to hand out: the getters fail with E_UNEXPECTED
// rather than succeeding with a null pointer. The port getter fails too, since no server runs yet.
TEST_F(PlayerTest, NewObjectIsStoppedWithoutErrorAndHoldsNothing) {
  EXPECT_EQ(0u, State());
  EXPECT_EQ(0u, Progress());
  EXPECT_EQ(0u, ErrorCode());
  CQKPtr<IGlobal> g;
  CQKPtr<IStation> s;
  CQKPtr<IChannel> c;
  CQKPtr<IPlayChannel> p;
  uint16_t port = 0;
  EXPECT_EQ(E_UNEXPECTED, adv->GetGlobal(g.Put()));
  EXPECT_EQ(E_UNEXPECTED, adv->GetStation(s.Put()));
  EXPECT_EQ(E_UNEXPECTED, adv->GetChannel(c.Put()));
  EXPECT_EQ(E_UNEXPECTED, adv->GetPlayChannel(p.Put()));
  EXPECT_EQ(E_UNEXPECTED, adv->GetPlayerServerPort(&port));
}

// Start and Stop from each stored state.
TEST_F(PlayerTest, StartAndStopFromEveryState) {
  // storedState doubles as the index into names below, so the rows and the names must keep the
  // same order from 0 to 4.
  struct Case {
    const char* name;
    std::function<void()> reach;
    uint32_t storedState;
    HRESULT start;
    HRESULT stop;
  };
  // Stop takes effect only while playing. During connecting and buffering it is refused with
  // E_UNEXPECTED, and when there is nothing left to stop it answers S_FALSE. Start is harmless
  // while a play runs but is refused during cleaning.
  const Case cases[] = {
      {"stopped", [] {}, 0, S_OK, S_FALSE},
      {"connecting", [this] { ToConnecting(); }, 1, S_FALSE, E_UNEXPECTED},
      {"buffering", [this] { ToBuffering(); }, 2, S_FALSE, E_UNEXPECTED},
      {"playing", [this] { ToPlaying(); }, 3, S_FALSE, S_OK},
      {"cleaning", [this] { ToCleaning(); }, 4, E_UNEXPECTED, S_FALSE},
  };
  const wchar_t* names[] = {L"stopped", L"connecting", L"buffering", L"playing", L"cleaning"};
  for (const Case& c : cases) {
    for (const bool start : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (start ? " start" : " stop"));
      // Rebuilds the fixture by hand, so each of the ten combinations begins with a fresh object
      // instead of the state the previous one left behind.
      TearDown();
      SetUp();
      // The reach function of the stopped row is empty, so the channel that Start needs is set
      // here.
      if (c.storedState == 0) {
        ASSERT_EQ(S_OK, adv->SetChannel(global.Get(), channel.Get()));
      }
      c.reach();
      CQKPtr<IStringDictionary> dump;
      ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
      // Read from the dump because it shows the stored state and runs no step. GetState would run
      // one and could report an adjusted state.
      EXPECT_STREQ(names[c.storedState], dump->Get(L"NowProgress"));
      // Null in the stopped row, where no play channel has been made yet; hence the check on the
      // next line.
      CFakePlayChannel* before = Play();
      const int stopsBefore = before != nullptr ? before->stops : 0;
      if (start) {
        EXPECT_EQ(c.start, adv->Start());
        if (c.storedState != 0) {
          // The same pointer as before shows that the running play was neither replaced nor
          // dropped.
          EXPECT_EQ(before, Play());  // nothing new made
        } else {
          EXPECT_NE(nullptr, Play());
        }
      } else {
        EXPECT_EQ(c.stop, adv->Stop());
        if (c.stop == E_UNEXPECTED) {
          EXPECT_EQ(stopsBefore, Play()->stops);  // nothing changes
        }
        if (c.stop == S_OK) {
          EXPECT_EQ(stopsBefore + 1, Play()->stops);
        }
      }
      EXPECT_EQ(0u, ErrorCode());
    }
  }
}

// Follows a given channel through a whole play: connecting, buffering, playing, cleaning and
// stopped. The fake play channel's state is set by hand, using the values StepPlayChannel knows: 3
// for in, 4 for leaving and 5 for left.
TEST_F(PlayerTest, DirectPlayRunsToTheEndWithoutError) {
  adv->SetPlayerServerPort(8123);
  ASSERT_EQ(S_OK, adv->SetChannel(global.Get(), channel.Get()));
  ASSERT_EQ(S_OK, adv->Start());
  ASSERT_EQ(1u, channel->made.size());
  CFakePlayChannel* play = Play();
  ASSERT_EQ(channel->Last(), play);
  EXPECT_EQ(1, play->starts);
  ASSERT_NE(nullptr, Server());
  // The server is made for the very play channel that the object holds, and is asked to listen on
  // loopback at the chosen port.
  EXPECT_EQ(play, Server()->playChannel.Get());
  EXPECT_EQ(0x7F000001u, Server()->asked.address);
  EXPECT_EQ(8123, Server()->asked.port);
  uint16_t port = 0;
  EXPECT_EQ(S_OK, adv->GetPlayerServerPort(&port));
  EXPECT_EQ(8123, port);
  // A server without a URL of its own: the player opens its port's root.
  CQKPtr<IPlayerUrl> own = CQKPtr<IPlayChannelAdv>(adv.Get()).Query<IPlayerUrl>();
  ASSERT_TRUE(own);
  wchar_t url[IPlayerUrl::kMaxChars] = {};
  uint32_t length = IPlayerUrl::kMaxChars;
  EXPECT_EQ(S_OK, own->GetPlayerUrl(url, &length));
  EXPECT_EQ(std::wstring(L"http://127.0.0.1:8123"), url);

  EXPECT_EQ(1u, State());  // entering
  platform::testclock::Advance(500);
  EXPECT_EQ(1u, State());

  play->state = 3;
  // Needed for the 2 below. The unfed server turns playing into buffering, the first such step
  // also stores buffering, and stored buffering without a header would read as 1.
  play->hasHeader = true;
  EXPECT_EQ(2u, State());  // in the channel, the player not fed yet
  Server()->played = true;
  EXPECT_EQ(3u, State());

  // Stop ends the server at once but only asks the play channel to leave. Closing it waits until
  // it reports that it has left.
  EXPECT_EQ(S_OK, adv->Stop());
  EXPECT_EQ(1, play->stops);
  EXPECT_EQ(1, Server()->stops);
  EXPECT_EQ(E_UNEXPECTED, adv->GetPlayerServerPort(&port));
  EXPECT_EQ(4u, State());  // still reporting "in channel": cleaning waits
  play->state = 4;
  EXPECT_EQ(4u, State());
  // The channel has left, so this step resets with error code 0 and closes the play channel
  // exactly once.
  play->state = 5;
  EXPECT_EQ(0u, State());
  EXPECT_EQ(0u, ErrorCode());
  EXPECT_EQ(1, play->closes);
  CQKPtr<IPlayChannel> none;
  EXPECT_EQ(E_UNEXPECTED, adv->GetPlayChannel(none.Put()));
  // The given channel stays; it is neither stopped nor closed.
  EXPECT_EQ(0, channel->stops);
  EXPECT_EQ(0, channel->closes);

  // And it can play again.
  ASSERT_EQ(S_OK, adv->Start());
  EXPECT_EQ(2u, channel->made.size());
}

// With neither a given channel nor a station, BeginPlay has nothing to play. The start fails, the
// general error code is stored and the object stays stopped.
TEST_F(PlayerTest, StartWithoutChannelOrStationFails) {
  EXPECT_EQ(E_UNEXPECTED, adv->Start());
  EXPECT_EQ(0xFFFFFFFFu, ErrorCode());
  EXPECT_EQ(0u, State());
}

// Both sources are set, and BeginPlay looks at the given channel first, so no lookup is ever
// created on the station.
TEST_F(PlayerTest, GivenChannelTakesPrecedenceOverTheStation) {
  ASSERT_EQ(S_OK, adv->Init(global.Get(), station.Get(), L"x", nullptr));
  ASSERT_EQ(S_OK, adv->SetChannel(global.Get(), channel.Get()));
  ASSERT_EQ(S_OK, adv->Start());
  EXPECT_FALSE(station->lookup);
  EXPECT_EQ(1u, channel->made.size());
}

// The clock moves by 300 and then 200, so the answer is taken at kStart + 500. That is the
// buffering tick expected below, while the connecting tick stays at kStart.
TEST_F(PlayerTest, StationLookupFoundMakesTheChannelAndItsPlayChannel) {
  ASSERT_EQ(S_OK, adv->Init(global.Get(), station.Get(), L"ch-7", nullptr));
  ASSERT_EQ(S_OK, adv->Start());
  CQKPtr<CFakeLookup> lookup = station->lookup;
  ASSERT_TRUE(lookup);
  EXPECT_EQ(std::vector<std::wstring>{L"ch-7"}, lookup->ids);
  EXPECT_EQ(uint32_t{ASYNCPROC_RUNNING}, lookup->state);

  platform::testclock::Advance(300);
  EXPECT_EQ(1u, State());  // running: waits
  EXPECT_EQ(nullptr, Play());

  // Two channels are answered, but only the first is used, so a single id reaches the global
  // object.
  lookup->Answer({L"ch-7", L"other"});
  platform::testclock::Advance(200);
  EXPECT_EQ(1u, State());  // found, no header yet
  EXPECT_EQ(std::vector<std::wstring>{L"ch-7"}, global->createdIds);
  ASSERT_TRUE(global->channel);
  EXPECT_EQ(1, global->channel->starts);
  ASSERT_NE(nullptr, Play());
  EXPECT_EQ(global->channel->Last(), Play());
  EXPECT_EQ(1, lookup->stops);
  CQKPtr<IChannel> got;
  ASSERT_EQ(S_OK, adv->GetChannel(got.Put()));
  EXPECT_EQ(static_cast<IChannel*>(global->channel.Get()), got.Get());

  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  // The stored state is already buffering although 1 was reported above, because the play channel
  // has no header yet.
  EXPECT_STREQ(L"buffering", dump->Get(L"NowProgress"));
  EXPECT_EQ(std::to_wstring(kStart + 500), dump->Get(L"BufferingTick"));
  EXPECT_EQ(std::to_wstring(kStart), dump->Get(L"ConnectingTick"));

  // The stopped lookup is reset and let go at the next step.
  EXPECT_EQ(0, lookup->resets);
  // The State call that follows does two things: it reports 2 now that a header is there, and its
  // step finds the stopped lookup finished and resets it.
  Play()->hasHeader = true;
  EXPECT_EQ(2u, State());
  EXPECT_EQ(1, lookup->resets);
  Play()->state = 3;
  Servers().made.back()->played = true;
  EXPECT_EQ(3u, State());
}

// Every way a lookup can end badly must reset the object, release the lookup and create no
// channel. The call that ran the step returns the failure itself.
TEST_F(PlayerTest, StationLookupThatFailsResetsWithError) {
  struct Case {
    const char* name;
    std::function<void(CFakeLookup*)> script;
    HRESULT expected;
    // The general failure code is the default; only the empty answer has a cause of its own.
    uint32_t error = 0xFFFFFFFFu;
  };
  // The states in this table other than "answered" fall into StepLookup's default branch and give
  // E_FAIL. An error from reading the state is passed on unchanged.
  const Case cases[] = {
      {"answered without channels", [](CFakeLookup* l) { l->Answer({}); }, E_FAIL, PLAYERR_CHANNEL_NOT_FOUND},
      {"failed", [](CFakeLookup* l) { l->state = ASYNCPROC_IDLE; }, E_FAIL},
      {"not started", [](CFakeLookup* l) { l->state = ASYNCPROC_READY; }, E_FAIL},
      {"state unreadable", [](CFakeLookup* l) { l->stateResult = E_ABORT; }, E_ABORT},
      {"stopped without result", [](CFakeLookup* l) { l->state = 7; }, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(S_OK, adv->Init(global.Get(), station.Get(), L"ch-7", nullptr));
    ASSERT_EQ(S_OK, adv->Start());
    CQKPtr<CFakeLookup> lookup = station->lookup;
    c.script(lookup.Get());
    uint32_t state = 0;
    // Calls GetState directly because its result matters here. The later State call runs on a
    // stopped object, whose step does nothing and succeeds.
    EXPECT_EQ(c.expected, adv->GetState(&state));
    EXPECT_EQ(c.error, ErrorCode());
    EXPECT_EQ(0u, State());
    EXPECT_EQ(1, lookup->resets);
    EXPECT_TRUE(global->createdIds.empty());
  }
}

// Errors from starting and from creating the lookup both come back from Start unchanged. The
// second attempt also shows that a failed start leaves the object ready for another.
TEST_F(PlayerTest, StationLookupThatCannotStartFailsTheStart) {
  station->lookupStartResult = E_ACCESSDENIED;
  ASSERT_EQ(S_OK, adv->Init(global.Get(), station.Get(), L"ch-7", nullptr));
  EXPECT_EQ(E_ACCESSDENIED, adv->Start());
  EXPECT_EQ(0xFFFFFFFFu, ErrorCode());

  station->createResult = E_OUTOFMEMORY;
  EXPECT_EQ(E_OUTOFMEMORY, adv->Start());
}

// Two failures after a good answer. In the first the channel cannot be created, so there is
// nothing to stop. In the second it exists and has started, so the reset has to clean it up.
TEST_F(PlayerTest, FoundChannelThatCannotBeMadeOrPlayedResets) {
  ASSERT_EQ(S_OK, adv->Init(global.Get(), station.Get(), L"ch-7", nullptr));
  global->createResult = E_FAIL;
  ASSERT_EQ(S_OK, adv->Start());
  station->lookup->Answer({L"ch-7"});
  uint32_t state = 0;
  EXPECT_EQ(E_FAIL, adv->GetState(&state));
  EXPECT_EQ(0xFFFFFFFFu, ErrorCode());

  // The channel is made but refuses a play channel: it is stopped and
  // closed by the reset.
  global->createResult = S_OK;
  global->channel = MakeChannel();
  // CreateChannel now succeeds and it is CreatePlayChannel that fails, after the found channel was
  // stored in m_foundChannel.
  global->channel->createResult = E_ACCESSDENIED;
  ASSERT_EQ(S_OK, adv->Start());
  station->lookup->Answer({L"ch-7"});
  EXPECT_EQ(E_ACCESSDENIED, adv->GetState(&state));
  EXPECT_EQ(1, global->channel->stops);
  EXPECT_EQ(1, global->channel->closes);
  EXPECT_EQ(0xFFFFFFFFu, ErrorCode());
}

// Checks what ReportedState makes of the stored state. Header and fed flag are switched back and
// forth, because the result is worked out again on each call and must follow them in both
// directions.
TEST_F(PlayerTest, ReportedStateAdjustments) {
  // Stored 2 without a current header reads as 1.
  ToBuffering();
  Play()->hasHeader = false;
  EXPECT_EQ(1u, State());
  Play()->sampleStatusResult = E_UNEXPECTED;  // no sample manager yet
  EXPECT_EQ(1u, State());
  Play()->sampleStatusResult = S_OK;
  Play()->hasHeader = true;
  EXPECT_EQ(2u, State());

  // Stored 3 while the server has not been played enough reads as 2.
  Play()->state = 3;
  Server()->played = false;
  EXPECT_EQ(2u, State());
  Server()->played = true;
  EXPECT_EQ(3u, State());
}

// With kNoServer no server is made, so nothing can hold playing back and the state goes to 3 as
// soon as the channel is in. The server tick is set all the same, since it marks the stage as
// done.
TEST_F(PlayerTest, WithoutServerTheStateIsNeverHeldBack) {
  adv->SetPlayerServerPort(CPlayChannelAdv::kNoServer);
  ToConnecting();
  EXPECT_TRUE(Servers().made.empty());
  uint16_t port = 0;
  EXPECT_EQ(E_UNEXPECTED, adv->GetPlayerServerPort(&port));
  Play()->state = 3;
  EXPECT_EQ(3u, State());
  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
  EXPECT_FALSE(dump->Exists(L"MediaPlayerServer.Entry"));
  EXPECT_EQ(std::to_wstring(kStart), dump->Get(L"MediaPlayerServerTick"));
}

// A play channel state outside entering, in, leaving and left is a failure, including the return
// to "created". An unreadable state keeps its own HRESULT.
TEST_F(PlayerTest, FailingPlayChannelResetsWithErrorAndCanStartAgain) {
  struct Case {
    const char* name;
    std::function<void(CFakePlayChannel*)> script;
    HRESULT expected;
  };
  const Case cases[] = {
      {"failed", [](CFakePlayChannel* p) { p->state = 0; }, E_FAIL},
      {"back to created", [](CFakePlayChannel* p) { p->state = 1; }, E_FAIL},
      {"unknown state", [](CFakePlayChannel* p) { p->state = 9; }, E_FAIL},
      {"state unreadable", [](CFakePlayChannel* p) { p->stateResult = E_ABORT; }, E_ABORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ToConnecting();
    // A reference of the test's own keeps the fake alive after the reset lets go of it, so its
    // counters can still be read.
    CQKPtr<CFakePlayChannel> play(Play());
    c.script(play.Get());
    // Moves the clock away from kStart, so the stopped tick below can only come from the reset.
    platform::testclock::Advance(1000);
    uint32_t state = 0;
    EXPECT_EQ(c.expected, adv->GetState(&state));
    EXPECT_EQ(0xFFFFFFFFu, ErrorCode());
    EXPECT_EQ(0u, State());
    EXPECT_EQ(1, play->closes);
    EXPECT_EQ(1, Server()->stops);
    CQKPtr<IStringDictionary> dump;
    ASSERT_EQ(S_OK, adv->GetDebugInfo(dump.Put()));
    EXPECT_STREQ(L"stopped", dump->Get(L"NowProgress"));
    EXPECT_EQ(std::to_wstring(kStart + 1000), dump->Get(L"StoppedTick"));
    // 4294967295 is 0xFFFFFFFF, the unset mark: the reset clears all ticks before it sets the one
    // for stopped.
    EXPECT_STREQ(L"4294967295", dump->Get(L"ConnectingTick"));
    EXPECT_STREQ(L"4294967295", dump->Get(L"ErrorCode"));

    // Started again, the error of the failed play is cleared.
    ASSERT_EQ(S_OK, adv->Start());
    EXPECT_EQ(0u, ErrorCode());
    EXPECT_EQ(2u, channel->made.size());
  }
}

// A play channel that failed for a known cause hands it on as the error
// code; without one (or without the interface to ask) it stays 0xFFFFFFFF.
TEST_F(PlayerTest, AFailedPlayChannelsCauseIsTheErrorCode) {
  // The closing 0 stands for a play channel that names no cause, and must turn into 0xFFFFFFFF.
  const uint32_t causes[] = {PLAYERR_SERVER_UNREACHABLE, PLAYERR_CHANNEL_NOT_FOUND, PLAYERR_SERVER_ANSWER,
                             PLAYERR_NO_MEDIA, PLAYERR_CONNECTION_LOST, 0};
  for (uint32_t cause : causes) {
    SCOPED_TRACE(cause);
    TearDown();
    SetUp();
    ToConnecting();
    CQKPtr<CFakePlayChannel> play(Play());
    play->failureCode = cause;
    play->state = 0;
    uint32_t state = 0;
    EXPECT_EQ(E_FAIL, adv->GetState(&state));
    EXPECT_EQ(cause != 0 ? cause : 0xFFFFFFFFu, ErrorCode());
    EXPECT_EQ(0u, State());
  }
}

// Playing, a play whose newest package stays the same for kStarvingMs while
// it holds no more than a block is reported as buffering, and as playing
// again once packages come.
TEST_F(PlayerTest, AStarvingPlayIsReportedAsBuffering) {
  ToPlaying();
  CQKPtr<CFakePlayChannel> play(Play());
  play->hasHeader = true;
  ISampleManager* samples = play->Manager();
  ASSERT_NE(nullptr, samples);
  ASSERT_EQ(S_OK, samples->Restart(0, 1));
  uint32_t size = 0, block = 0;
  ASSERT_EQ(S_OK, samples->GetWindow(&size, &block));
  // The test later adds block / 2 packages; with a block of 1 that would be none, and the newest
  // id would not change.
  ASSERT_GT(block, 1u);
  uint32_t next = 0;
  IdRange range{};
  ASSERT_EQ(S_OK, samples->GetRange(&range));
  next = range.first;
  CQKPtr<ITessory> tessory(CreatePooled<CTessory>());
  // Ids run on from one call to the next, so each call that adds packages changes the newest id
  // and restarts the starving clock. The assertions leave only the lambda, not the test.
  auto add = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++next) {
      CQKPtr<IBuffer> data;
      ASSERT_EQ(S_OK, MakeBuffer("p", 1, data.Put()));
      CQKPtr<IMediaPackage> package;
      ASSERT_EQ(S_OK, tessory->CreateMediaPackage(next, 1, next, next + 1, data.Get(), package.Put()));
      ASSERT_EQ(S_OK, samples->AddPackage(package.Get()));
    }
  };
  // More than a block held: no starving however long nothing comes.
  add(2 * block);
  EXPECT_EQ(3u, State());
  // Three times the limit without a new package, but more than one block is held, so the second
  // condition for starving is not met.
  platform::testclock::Advance(CPlayChannelAdv::kStarvingMs * 3);
  EXPECT_EQ(3u, State());
  // What is held comes down to a block (the stream handed the rest on).
  ASSERT_EQ(S_OK, samples->Advance());
  ASSERT_EQ(S_OK, samples->Advance());
  add(block / 2);
  // This call matters beyond its result: its step sees the new id and starts the clock from here.
  EXPECT_EQ(3u, State());
  // Two advances around the limit: 100 ms short of it still reads as playing, and 200 ms more,
  // which is 100 ms past it, reads as buffering. No error is stored, because starving is not a
  // failure.
  platform::testclock::Advance(CPlayChannelAdv::kStarvingMs - 100);
  EXPECT_EQ(3u, State());
  platform::testclock::Advance(200);
  EXPECT_EQ(2u, State());
  EXPECT_EQ(0u, ErrorCode());
  // Packages again: playing.
  add(1);
  EXPECT_EQ(3u, State());
}

// Polls several times while the fake keeps saying "in channel". Without the wait in
// StepPlayChannel, EnterPlaying would refuse the cleaning state and the stop would end as a
// failure.
TEST_F(PlayerTest, ChannelStillInChannelAfterCleaningStartedIsNotAFailure) {
  ToPlaying();
  ASSERT_EQ(S_OK, adv->Stop());
  for (int i = 0; i < 3; ++i) {
    platform::testclock::Advance(200);
    EXPECT_EQ(4u, State());
  }
  Play()->state = 5;
  EXPECT_EQ(0u, State());
  EXPECT_EQ(0u, ErrorCode());
}

// When the play channel refuses to stop, the caller gets its error, but the object does not treat
// it as a failed play: it goes on playing with error code 0.
TEST_F(PlayerTest, StopFailureIsReturnedAndTheStateStays) {
  ToPlaying();
  Play()->stopResult = E_ACCESSDENIED;
  EXPECT_EQ(E_ACCESSDENIED, adv->Stop());
  // The server is gone already: nothing holds the state back.
  EXPECT_EQ(3u, State());
  EXPECT_EQ(0u, ErrorCode());
}

// Entries and sinks belong to the object and not to one play. They are added once, before any
// play, and must reach the second play channel just like the first.
TEST_F(PlayerTest, EntriesAndSinksAreGivenToEveryPlayChannel) {
  const ModeEndPoint a{EPM_TCP, 0x0A000001u, 7000};
  const ModeEndPoint b{EPM_UDP, 0, 7001};
  ASSERT_EQ(S_OK, adv->AddServerEntry(&a));
  ASSERT_EQ(S_OK, adv->AddServerEntry(&b));
  CQKPtr<ISampleSink> x = MakeSink();
  CQKPtr<ISampleSink> y = MakeSink();
  ASSERT_EQ(S_OK, adv->AddSampleSink(x.Get()));
  ASSERT_EQ(S_OK, adv->AddSampleSink(y.Get()));
  EXPECT_EQ(E_INVALIDARG, adv->AddSampleSink(nullptr));
  EXPECT_EQ(E_INVALIDARG, adv->AddServerEntry(nullptr));

  // A complete play, ended in the regular way, so that the next Start makes a second play channel.
  ToPlaying();
  ASSERT_EQ(S_OK, adv->Stop());
  Play()->state = 5;
  EXPECT_EQ(0u, State());
  ASSERT_EQ(S_OK, adv->Start());

  ASSERT_EQ(2u, channel->made.size());
  // Both play channels must have received the same entries and sinks, in the order in which they
  // were added.
  for (const auto& play : channel->made) {
    ASSERT_EQ(2u, play->entries.size());
    EXPECT_EQ(a, play->entries[0]);
    EXPECT_EQ(b, play->entries[1]);
    ASSERT_EQ(2u, play->sinks.size());
    EXPECT_EQ(x.Get(), play->sinks[0].Get());
    EXPECT_EQ(y.Get(), play->sinks[1].Get());
  }
}

// Breaks the setup at each stage: entry, sink, server and the play channel's own start. Whichever
// fails, its error is returned by Start and no play channel is kept.
TEST_F(PlayerTest, PlayChannelThatCannotBeSetUpIsClosedAndTheStartFails) {
  struct Case {
    const char* name;
    std::function<void(CFakePlayChannel*)> script;
    HRESULT serverStart;
    HRESULT expected;
  };
  const Case cases[] = {
      {"entry refused", [](CFakePlayChannel* p) { p->addEntryResult = E_ACCESSDENIED; }, S_OK, E_ACCESSDENIED},
      {"sink refused", [](CFakePlayChannel* p) { p->addSinkResult = E_UNEXPECTED; }, S_OK, E_UNEXPECTED},
      {"start refused", [](CFakePlayChannel* p) { p->startResult = E_ABORT; }, S_OK, E_ABORT},
      {"server start refused", [](CFakePlayChannel*) {}, E_FAIL, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const ModeEndPoint entry{EPM_TCP, 0, 7000};
    adv->AddServerEntry(&entry);
    adv->AddSampleSink(MakeSink().Get());
    Servers().startResult = c.serverStart;
    // Prepared before Start, so that the script can make the play channel refuse a call inside the
    // setup.
    channel->next = MakePlayChannel();
    CQKPtr<CFakePlayChannel> play = channel->next;
    c.script(play.Get());
    ASSERT_EQ(S_OK, adv->SetChannel(global.Get(), channel.Get()));
    EXPECT_EQ(c.expected, adv->Start());
    // CreatePlayChannel closes it itself: it was never stored in m_playChannel, so a reset could
    // not reach it.
    EXPECT_EQ(1, play->closes);
    EXPECT_EQ(0xFFFFFFFFu, ErrorCode());
    EXPECT_EQ(0u, State());
    EXPECT_EQ(nullptr, Play());
    // Matters most for the refused start, where the server was already running by then and has to
    // be stopped again. Where the setup failed earlier, the list is empty.
    for (const auto& server : Servers().made) EXPECT_FALSE(server->started);
  }
}

// Getters return the very objects that were set. With only a station there is no channel to hand
// out until one is found or given.
TEST_F(PlayerTest, GettersHandOutWhatIsHeld) {
  CQKPtr<IQKUnknown> extra = CQKPtr<IQKUnknown>(static_cast<IQKUnknown*>(MakeChannel().Get()));
  ASSERT_EQ(S_OK, adv->Init(global.Get(), station.Get(), nullptr, extra.Get()));
  CQKPtr<IGlobal> g;
  CQKPtr<IStation> s;
  CQKPtr<IChannel> c;
  ASSERT_EQ(S_OK, adv->GetGlobal(g.Put()));
  EXPECT_EQ(static_cast<IGlobal*>(global.Get()), g.Get());
  ASSERT_EQ(S_OK, adv->GetStation(s.Put()));
  EXPECT_EQ(static_cast<IStation*>(station.Get()), s.Get());
  EXPECT_EQ(E_UNEXPECTED, adv->GetChannel(c.Put()));
  ASSERT_EQ(S_OK, adv->Start());
  EXPECT_EQ(std::vector<std::wstring>{L""}, station->lookup->ids);  // a null id is the empty text
  // A channel can be set even after the lookup has started, and GetChannel then returns it.
  ASSERT_EQ(S_OK, adv->SetChannel(global.Get(), channel.Get()));
  ASSERT_EQ(S_OK, adv->GetChannel(c.Put()));
  EXPECT_EQ(static_cast<IChannel*>(channel.Get()), c.Get());
  EXPECT_EQ(E_INVALIDARG, adv->GetGlobal(nullptr));
}

// Dropping the last reference must end the play without a Stop: the play channel is closed and the
// server no longer runs.
TEST_F(PlayerTest, ReleasingTheObjectEndsTheRunningPlay) {
  ToPlaying();
  CQKPtr<CFakePlayChannel> play(Play());
  CQKPtr<CFakeServer> server(Server());
  adv = nullptr;
  EXPECT_EQ(1, play->closes);
  EXPECT_FALSE(server->started);
}

// Unlike a given channel, a found one was created and started by the object, which therefore has
// to stop and close it when it goes away.
TEST_F(PlayerTest, ReleasingTheObjectStopsAndClosesTheFoundChannel) {
  ToBuffering();
  CQKPtr<CFakeChannel> found = global->channel;
  adv = nullptr;
  EXPECT_EQ(1, found->stops);
  EXPECT_EQ(1, found->closes);
}

}  // namespace
}  // namespace playertest
