// Binding, the play-state poll, playing, stopping, progress and shut-down.
#include <gtest/gtest.h>

#include <cwchar>
#include <thread>

#include "platform/ui/uitest.h"
#include "platform/win32/tick.h"
#include "shared/playerrors.h"
#include "zeptractrl/session/sessiontimers.h"
#include "zeptractrl/session/tests/sessiontest.h"

using namespace sessiontest;
using Events = std::vector<std::string>;

namespace {

// The first part goes into the top byte: Ip(10, 0, 0, 5) is 0x0A000005.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Enciphered with the default address key by an independent tool.
constexpr wchar_t kEncipheredChannel[] = L"ZEPTRA://LIVE/G484DXSYQLVAN6EH4JD2FET75BTY8AUF3CU9922";  // C=TCP:10.0.0.5:8000
constexpr wchar_t kEncipheredStation[] =
    L"zeptra://live/KFG3C3B3EKUC26EH4JD2FET75B6WP87E9TASPBA";  // S=TCP:10.0.0.5:8000|xyz

// The fixture's session is checked against the fake kernel's record: tests script the kernel side
// there, poll, and read the events that the recording sink collected.
class KernelSession : public SessionTest {
 protected:
  // A channel-form wrapper that plays: the session's play channel made.
  CChannelWrapper* Playing() {
    // The C= form carries the end point, so PlayChannel makes the play channel at once. An S=
    // address would first have to wait for a station lookup.
    CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000");
    // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a
    // function returning void.
    EXPECT_NE(w, nullptr);
    EXPECT_TRUE(session->PlayChannel(w));
    sink.Take();  // the queries' reports are not the subject here
    return w;
  }
};

TEST_F(KernelSession, OpenMakesTheFactoryTheGlobalObjectAndAPollTimer) {
  EXPECT_TRUE(session->IsOpen());
  EXPECT_EQ(kernel.initializes, 1);
  EXPECT_EQ(kernel.globalsMade, 1);
  EXPECT_EQ(session->GetState(), SESSION_NONE);
  ASSERT_NE(session->GetTimerId(), 0u);
  EXPECT_EQ(FindSessionOfTimer(session->GetTimerId()), session.get());
}

// Both sessions work on the same fake record, so playChannels[0] belongs to the fixture's session
// and [1] to the other. The placeholder ids also run on across sessions: the second channel is
// TempID000002.
TEST_F(KernelSession, TwoSessionsHaveTheirOwnTimers) {
  CKernelSession other(std::make_unique<fake::KernelModule>());
  ASSERT_TRUE(other.Open(L"/control/"));
  RecordingSink otherSink;
  other.SetPlayStateSink(&otherSink);
  EXPECT_NE(other.GetTimerId(), session->GetTimerId());
  EXPECT_EQ(FindSessionOfTimer(other.GetTimerId()), &other);

  Playing();
  CChannelWrapper* w = other.OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.6:8000");
  ASSERT_TRUE(other.PlayChannel(w));
  kernel.playChannels[0]->state = PLAYADV_CONNECTING;
  kernel.playChannels[1]->state = PLAYADV_BUFFERING;
  PollByTimer();
  EXPECT_EQ(session->GetState(), SESSION_CONNECTING);
  EXPECT_EQ(other.GetState(), SESSION_BUFFERING);
  EXPECT_EQ(sink.Take(), (Events{"connecting:TempID000001"}));
  EXPECT_EQ(otherSink.Take(), (Events{"buffering:TempID000002"}));
  // otherSink was declared after the session and so is destroyed before it; closing here ends the
  // session's work while its sink still exists.
  other.Close();
}

// The rows are run in order on one play, and the last two depend on the row before: CLEANING
// leaves 5, and the unknown values must not change it. A bare addition would not do, since
// 0xFFFFFFFF plus one wraps to 0 in 32 bits, the value for no play channel.
TEST_F(KernelSession, KernelStatePlusOneAndZeroWithoutAPlayChannel) {
  const struct {
    uint32_t kernelState;
    int32_t want;
  } cases[] = {{PLAYADV_CONNECTING, 2}, {PLAYADV_STOPPED, 1}, {PLAYADV_PLAYING, 4},
               {PLAYADV_BUFFERING, 3},  {PLAYADV_CLEANING, 5}, {7, 5},  // unknown values leave the state
               {0xFFFFFFFFu, 5}};
  session->Poll();
  EXPECT_EQ(session->GetState(), SESSION_NONE);
  Playing();
  EXPECT_EQ(session->GetState(), SESSION_NONE);  // until the next poll
  for (const auto& c : cases) {
    LastPlay().state = c.kernelState;
    session->Poll();
    EXPECT_EQ(session->GetState(), c.want) << c.kernelState;
  }
  // Stop resets the state itself; the poll after it only confirms that nothing brings the old
  // state back.
  session->Stop();
  EXPECT_EQ(session->GetState(), SESSION_NONE);
  session->Poll();
  EXPECT_EQ(session->GetState(), SESSION_NONE);
}

// Each step polls once and empties the sink, so an empty list means that the poll reported
// nothing. That holds for a repeated state and also for CLEANING, which changes the session's
// state without a report.
TEST_F(KernelSession, EachTransitionCallsTheSinkOnce) {
  Playing();
  LastPlay().port = 4711;
  LastPlay().url = L"http://127.0.0.1:4711/0123456789abcdef0123456789abcdef";
  const struct {
    uint32_t kernelState;
    Events want;
  } steps[] = {
      {PLAYADV_CONNECTING, {"connecting:TempID000001"}},
      {PLAYADV_CONNECTING, {}},
      {PLAYADV_BUFFERING, {"buffering:TempID000001"}},
      {PLAYADV_PLAYING, {"playing:TempID000001:http://127.0.0.1:4711/0123456789abcdef0123456789abcdef"}},
      {PLAYADV_PLAYING, {}},
      {PLAYADV_CLEANING, {}},
      {PLAYADV_STOPPED, {"stopped:TempID000001"}},
      {PLAYADV_STOPPED, {}},
  };
  for (const auto& s : steps) {
    LastPlay().state = s.kernelState;
    PollByTimer();
    EXPECT_EQ(sink.Take(), s.want) << s.kernelState;
  }
}

TEST_F(KernelSession, PlayingWithoutAServerPortReportsNoUrl) {
  Playing();
  LastPlay().port = 4711;
  // The fake writes the port, 4711, even when it returns this failure, so the missing url shows
  // that the session goes by the result and not by the value.
  LastPlay().portResult = E_UNEXPECTED;
  LastPlay().state = PLAYADV_PLAYING;
  session->Poll();
  EXPECT_EQ(sink.Take(), (Events{"playing:TempID000001"}));
}

// A kernel whose play channel does not answer IPlayerUrl serves its port's
// root.
TEST_F(KernelSession, PlayingWithoutThePlayersUrlOpensThePortsRoot) {
  // With `url` left empty the fake refuses IPlayerUrl, and the address has to be put together from
  // the port alone.
  Playing();
  LastPlay().port = 4711;
  LastPlay().state = PLAYADV_PLAYING;
  session->Poll();
  EXPECT_EQ(sink.Take(), (Events{"playing:TempID000001:http://127.0.0.1:4711"}));
}

TEST_F(KernelSession, AKernelErrorIsReportedAndStopsThePlay) {
  CChannelWrapper* w = Playing();
  // The record keeps the play channel, so this reference stays good after the session has let the
  // play go, and its stops can still be read.
  fake::PlayChannelAdv& play = LastPlay();
  play.state = PLAYADV_CONNECTING;
  session->Poll();
  sink.Take();
  // The code is carried as an unsigned number all the way: the event says 4294967295, not -1.
  play.errorCode = 0xFFFFFFFFu;
  PollByTimer();
  EXPECT_EQ(sink.Take(), (Events{"error:TempID000001:4294967295"}));
  EXPECT_EQ(session->GetState(), SESSION_NONE);
  EXPECT_EQ(session->GetPlayChannelAdv(), nullptr);
  EXPECT_EQ(session->GetCurrentChannel(), nullptr);
  EXPECT_EQ(play.stops, 1);
  EXPECT_FALSE(w->IsMarkedForPlay());
  // The play went with the first report, so the error code still standing in the fake is not
  // reported a second time.
  PollByTimer();
  EXPECT_TRUE(sink.Take().empty());
}

// The kernel gives a play up inside the calls that step it (closing its
// local media server there): only the poll steps it, and the poll tells the
// sink at once, so the player is stopped before its reader's end of the
// stream is read, whether the play fails while it buffers or while the poll
// asks its state.
TEST_F(KernelSession, APlayTheKernelGivesUpIsToldInThePollThatSteppedIt) {
  // Each round opens its own play, and the placeholder ids may differ from round to round, so the
  // expected event is built from the wrapper's id.
  for (uint32_t state : {PLAYADV_BUFFERING, PLAYADV_PLAYING, PLAYADV_CONNECTING}) {
    CChannelWrapper* w = Playing();
    fake::PlayChannelAdv& play = LastPlay();
    play.state = state;
    play.progress = 40;
    session->Poll();
    sink.Take();
    const int32_t progress = session->GetProgress();
    // Arms one failure: the next GetState or GetProgress call on the play takes this as the error
    // code, sets the state to stopped and disarms itself.
    play.failOnStep = PLAYERR_CONNECTION_LOST;
    // The bar's status text reads the progress between polls.
    EXPECT_EQ(progress, session->GetProgress()) << state;
    // Had GetProgress gone to the kernel, it would have stepped the play outside the poll and used
    // up the failure here, so the session must answer from what the last poll read.
    EXPECT_EQ(0, play.failedSteps) << state;
    PollByTimer();
    EXPECT_EQ(1, play.failedSteps) << state;
    // Narrows the id one character at a time, which is enough for the ASCII ids made here.
    const std::string id(w->GetId(), w->GetId() + std::wcslen(w->GetId()));
    EXPECT_EQ(sink.Take(), (Events{"error:" + id + ":" + std::to_string(PLAYERR_CONNECTION_LOST)})) << state;
    EXPECT_EQ(session->GetState(), SESSION_NONE) << state;
    EXPECT_EQ(play.stops, 1) << state;
  }
}

// The sink starts a new play from inside the error report. Whatever the session does to end the
// failed play must not run over the new one after the callback returns, or the second play would
// be stopped as soon as it was made.
TEST_F(KernelSession, AnErrorSinkThatPlaysAnotherChannelKeepsThatPlay) {
  struct Replaying : RecordingSink {
    CKernelSession* s = nullptr;
    CChannelWrapper* next = nullptr;
    void OnError(CChannelWrapper* c, uint32_t code) override {
      RecordingSink::OnError(c, code);
      s->PlayChannel(next);
    }
  } replaying;
  Playing();
  replaying.s = session.get();
  replaying.next = session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.7:8000");
  session->SetPlayStateSink(&replaying);
  LastPlay().errorCode = 0xFFFFFFFFu;
  session->Poll();
  // The first entry is the failed play, the second the one made inside OnError.
  ASSERT_EQ(kernel.playChannels.size(), 2u);
  EXPECT_EQ(session->GetPlayChannelAdv(), kernel.playChannels[1].Get());
  EXPECT_EQ(session->GetCurrentChannel(), replaying.next);
}

TEST_F(KernelSession, PlayingAPlainChannelAddress) {
  CChannelWrapper* w = session->OpenChannelUrl(L"zeptra://live/c=tcp:10.0.0.5:8000");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetEndPoint(), (ModeEndPoint{EPM_TCP, Ip(10, 0, 0, 5), 8000}));
  ASSERT_TRUE(session->PlayChannel(w));
  EXPECT_EQ(session->GetCurrentChannel(), w);
  fake::PlayChannelAdv& play = LastPlay();
  EXPECT_EQ(play.global.Get(), session->GetGlobal());
  ASSERT_EQ(kernel.channels.size(), 1u);
  // Compares identity: the channel object that the global object made is the one handed to the
  // play channel, not a copy of it.
  EXPECT_EQ(static_cast<IChannel*>(kernel.channels[0].Get()), play.channel.Get());
  // The play is given exactly one server entry: TCP with address 0 and port 0.
  EXPECT_EQ(play.entries, (std::vector<ModeEndPoint>{{EPM_TCP, 0, 0}}));
  EXPECT_EQ(play.starts, 1);
  EXPECT_EQ(session->GetState(), SESSION_NONE);
  EXPECT_FALSE(KernelChannel(0).hasPermission);
}

// Gives the same end point as the plain form above, so the address is deciphered by the time
// OpenChannelUrl returns and the play needs no lookup.
TEST_F(KernelSession, PlayingAnEncipheredChannelAddress) {
  CChannelWrapper* w = session->OpenChannelUrl(kEncipheredChannel);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetEndPoint(), (ModeEndPoint{EPM_TCP, Ip(10, 0, 0, 5), 8000}));
  ASSERT_TRUE(session->PlayChannel(w));
  EXPECT_EQ(LastPlay().starts, 1);
}

// PlayChannel returning true means accepted here, not playing: with no end point yet, the wrapper
// is marked for play and a lookup for its id is started at the station. The poll that finds the
// answer then makes the channel and plays it.
TEST_F(KernelSession, AStationAddressPlaysWhenTheLookupBringsTheRecord) {
  CChannelWrapper* w = session->OpenChannelUrl(kEncipheredStation);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->GetId(), L"xyz");  // a deciphered tail keeps its case
  EXPECT_FALSE(w->HasEndPoint());
  ASSERT_TRUE(session->PlayChannel(w));
  EXPECT_TRUE(w->IsMarkedForPlay());
  EXPECT_TRUE(kernel.playChannels.empty());
  ASSERT_EQ(kernel.stations.size(), 1u);
  ASSERT_EQ(KernelStation(0).lookups.size(), 1u);
  fake::SpecialChannelsQuery& lookup = *KernelStation(0).lookups[0];
  EXPECT_EQ(lookup.ids, (std::vector<std::wstring>{L"xyz"}));
  EXPECT_EQ(lookup.starts, 1);

  // A lookup that is still running must leave the mark and the play alone.
  PollByTimer();
  EXPECT_TRUE(kernel.playChannels.empty());
  lookup.Answer({{L"xyz", {EPM_TCP, Ip(10, 0, 0, 6), 9000}}});
  PollByTimer();
  EXPECT_EQ(sink.Take(), (Events{"info:xyz:0"}));
  ASSERT_EQ(kernel.playChannels.size(), 1u);
  ASSERT_EQ(kernel.channels.size(), 1u);
  ModeEndPoint ep{};
  KernelChannel(0).info->GetEndPoint(&ep);
  EXPECT_EQ(ep, (ModeEndPoint{EPM_TCP, Ip(10, 0, 0, 6), 9000}));
  EXPECT_EQ(session->GetCurrentChannel(), w);
  EXPECT_FALSE(w->IsMarkedForPlay());
  EXPECT_TRUE(w->IsInformationReady());
  // The station has let the finished lookup go, so it no longer holds the wrapper.
  EXPECT_FALSE(session->Stations()[0]->IsLookingUp(w));
  EXPECT_GE(lookup.stops, 1);
  // Played once only.
  PollByTimer();
  EXPECT_EQ(kernel.playChannels.size(), 1u);
}

// A lookup that fails and one that brings another id, ABD for ABC, end alike: one report with -1
// and no play. The id typed as abc is reported in capitals, unlike the deciphered one above.
TEST_F(KernelSession, AFailedOrForeignLookupLeavesTheChannelUnplayed) {
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign);
    // Both rounds use the same station, and its lookups add up, so the check for retries counts
    // from here. In the first round there is no station yet.
    const size_t lookupsBefore = kernel.stations.empty() ? 0 : KernelStation(0).lookups.size();
    CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.5:8000|abc");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(session->PlayChannel(w));
    fake::SpecialChannelsQuery& lookup = *KernelStation(0).lookups.back();
    if (foreign) {
      lookup.Answer({{L"ABD", {EPM_TCP, Ip(10, 0, 0, 6), 9000}}});
    } else {
      lookup.Fail();
    }
    session->Poll();
    EXPECT_EQ(sink.Take(), (Events{"info:ABC:-1"}));
    EXPECT_TRUE(kernel.playChannels.empty());
    EXPECT_EQ(session->GetState(), SESSION_NONE);
    EXPECT_FALSE(w->IsInformationReady());
    // No retry.
    session->Poll();
    EXPECT_EQ(KernelStation(0).lookups.size(), lookupsBefore + 1);
    EXPECT_TRUE(sink.Take().empty());
  }
}

// Takes away one need after the other: first neither end point nor id, then an id with no station
// to ask, then no wrapper at all. A refused play must not leave the mark behind, or a later result
// could start it.
TEST_F(KernelSession, AChannelWithoutEndPointIdOrStationDoesNotPlay) {
  CQKPtr<CChannelWrapper> bare = CChannelWrapper::Create();
  bare->AttachSession(session.get());
  EXPECT_FALSE(session->PlayChannel(bare.Get()));
  bare->SetId(L"X1");
  EXPECT_FALSE(session->PlayChannel(bare.Get()));  // no station
  EXPECT_FALSE(bare->IsMarkedForPlay());
  EXPECT_FALSE(session->PlayChannel(nullptr));
}

// The name is set on the wrapper between opening and playing, so it has to reach the kernel
// channel by the time PlayChannel returns.
TEST_F(KernelSession, APermissionNameReachesTheKernelChannel) {
  CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000");
  w->SetPermissionName(std::wstring(L"viewer"));
  ASSERT_TRUE(session->PlayChannel(w));
  EXPECT_TRUE(KernelChannel(0).hasPermission);
  EXPECT_EQ(KernelChannel(0).permissionName, L"viewer");
}

// A play that fails while it is being made leaves no half-made play behind: there is no play
// channel, and the next poll finds nothing to read.
TEST_F(KernelSession, APlayChannelThatCannotBeMadeFailsThePlay) {
  kernel.createPlayChannelResult = E_NOTIMPL;
  CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000");
  EXPECT_FALSE(session->PlayChannel(w));
  EXPECT_EQ(session->GetPlayChannelAdv(), nullptr);
  session->Poll();
  EXPECT_EQ(session->GetState(), SESSION_NONE);
}

TEST_F(KernelSession, StopEndsThePlayAtOnce) {
  CChannelWrapper* w = Playing();
  LastPlay().state = PLAYADV_PLAYING;
  session->Poll();
  EXPECT_EQ(session->GetState(), SESSION_PLAYING);
  // Marked by hand while already playing, to show that Stop also clears a waiting play; a mark
  // left standing would let a later information result start the channel again.
  w->MarkForPlay();
  session->Stop();
  EXPECT_EQ(LastPlay().stops, 1);
  EXPECT_EQ(session->GetState(), SESSION_NONE);
  EXPECT_EQ(session->GetCurrentChannel(), nullptr);
  EXPECT_FALSE(w->IsMarkedForPlay());
  // A new play stops the one before.
  ASSERT_TRUE(session->PlayChannel(w));
  ASSERT_TRUE(session->PlayChannel(w));
  // The first was ended by Stop, the second by the PlayChannel that made the third.
  ASSERT_EQ(kernel.playChannels.size(), 3u);
  EXPECT_EQ(kernel.playChannels[1]->stops, 1);
}

// A stopped play's channel goes on to leave with its leaving report: the
// session watches it until it has left or failed (or the watch's bound).
TEST_F(KernelSession, AStoppedPlayIsWatchedWhileItsChannelLeaves) {
  // States 2 to 4 count as still leaving and those outside that range as done, the same range in
  // which the fake keeps its leave sink.
  const struct {
    uint32_t channelState;  // after the stop
    bool leaving;
  } cases[] = {{2, true}, {3, true}, {4, true}, {5, false}, {0, false}, {1, false}};
  for (const auto& c : cases) {
    Playing();
    CQKPtr<fake::PlayChannel> channel = CreatePooled<fake::PlayChannel>();
    // Must be set before Stop, which is when the session picks up the channel to watch. It is
    // taken back afterwards so that the fake play holds no reference when they are counted below.
    LastPlay().playChannel = CQKPtr<IPlayChannel>(channel.Get());
    EXPECT_FALSE(session->IsLeaving()) << "nothing stopped yet";
    session->Stop();
    LastPlay().playChannel.Reset();
    // Written directly and not through SetStateAndTell, so the leave sink hears nothing and
    // IsLeaving has to find out by reading the state.
    channel->channelState = c.channelState;
    EXPECT_EQ(c.leaving, session->IsLeaving()) << c.channelState;
    // Once done, the channel is let go and stays done.
    channel->channelState = 5;
    EXPECT_FALSE(session->IsLeaving());
    // Back in a leaving state, to show that the watch is over for good once it has seen the
    // channel done.
    channel->channelState = 3;
    EXPECT_FALSE(session->IsLeaving()) << c.channelState;
    // The local pointer's reference and this one make 2; a channel still held by the session would
    // give 3.
    EXPECT_EQ(channel->AddRef(), 2u);
    channel->Release();
  }
}

// The fake channel stays in state 3 throughout, so neither end of the watch comes from the
// channel: the first comes from the clock, exactly at kLeaveWatchMs and not a millisecond before,
// the second from Close.
TEST_F(KernelSession, TheLeaveWatchEndsAtItsBoundAndAtClose) {
  Playing();
  CQKPtr<fake::PlayChannel> channel = CreatePooled<fake::PlayChannel>();
  LastPlay().playChannel = CQKPtr<IPlayChannel>(channel.Get());
  session->Stop();
  LastPlay().playChannel.Reset();
  platform::testclock::Advance(kLeaveWatchMs - 1);
  EXPECT_TRUE(session->IsLeaving());
  platform::testclock::Advance(1);
  EXPECT_FALSE(session->IsLeaving());

  Playing();
  LastPlay().playChannel = CQKPtr<IPlayChannel>(channel.Get());
  session->Stop();
  EXPECT_TRUE(session->IsLeaving());
  session->Close();
  EXPECT_FALSE(session->IsLeaving());
  LastPlay().playChannel.Reset();
  EXPECT_EQ(channel->AddRef(), 2u);
  channel->Release();

  // A play whose player has no channel has nothing to watch.
  ASSERT_TRUE(session->Open(L"/control/"));
  Playing();
  session->Stop();
  EXPECT_FALSE(session->IsLeaving());
}

// The kernel tells on its own thread when a stopped play's channel has
// left: the leave sink hears it through the session's message at once,
// without a poll (the test clock stands still), and once. A channel that
// has left by the time it is stopped is told the same way; after Close a
// late word from the kernel reaches nothing.
TEST_F(KernelSession, ALeaveTheKernelTellsIsHeardAtOnceNotAtThePoll) {
  struct Leaves : ILeaveSink {
    void OnLeft() override { ++count; }
    int count = 0;
  } leaves;
  session->SetLeaveSink(&leaves);
  const uint32_t tick = GetTickCount();

  Playing();
  CQKPtr<fake::PlayChannel> channel = CreatePooled<fake::PlayChannel>();
  LastPlay().playChannel = CQKPtr<IPlayChannel>(channel.Get());
  session->Stop();
  LastPlay().playChannel.Reset();
  ASSERT_TRUE(channel->leaveSink) << "the kernel is asked to tell the leave";
  // State 4 is still within the leaving range, so the fake keeps the sink and there is no message
  // to pump.
  channel->SetStateAndTell(4);  // leaving
  platform::ui::test::Pump();
  EXPECT_EQ(0, leaves.count);
  EXPECT_TRUE(session->IsLeaving());
  // Joining makes sure the kernel's call is over before the count is read. The word then waits as
  // a message until this thread pumps, so OnLeft runs on the session's thread.
  std::thread([&] { channel->SetStateAndTell(5); }).join();  // left, on a thread of the kernel's
  EXPECT_EQ(0, leaves.count) << "not on the kernel's thread";
  platform::ui::test::Pump();
  EXPECT_EQ(1, leaves.count);
  EXPECT_FALSE(session->IsLeaving());
  EXPECT_EQ(tick, GetTickCount()) << "no poll came in between";
  // The poll also watches for the leave, so it must not tell the same one again.
  PollByTimer();
  EXPECT_EQ(1, leaves.count) << "one leave per stop";

  // Left before the stop's end: told within the kernel's call.
  Playing();
  CQKPtr<fake::PlayChannel> left = CreatePooled<fake::PlayChannel>();
  // Already outside the leaving range, so SetLeaveSink calls the sink back before it returns and
  // keeps none. The leave sink still hears it through the message, after the pump.
  left->channelState = 5;
  LastPlay().playChannel = CQKPtr<IPlayChannel>(left.Get());
  session->Stop();
  LastPlay().playChannel.Reset();
  EXPECT_FALSE(left->leaveSink);
  platform::ui::test::Pump();
  EXPECT_EQ(2, leaves.count);

  // Closed while the kernel still holds the session's sink.
  Playing();
  CQKPtr<fake::PlayChannel> late = CreatePooled<fake::PlayChannel>();
  LastPlay().playChannel = CQKPtr<IPlayChannel>(late.Get());
  session->Stop();
  LastPlay().playChannel.Reset();
  // Stands for a kernel thread that has already taken the sink for its call, as SetStateAndTell
  // does by moving it out. Close can take back the channel's reference but not this one, so the
  // sink object must outlive the session's interest and then do nothing.
  CQKPtr<IPlayChannelLeaveSink> held = late->leaveSink;
  ASSERT_TRUE(held);
  session->Close();
  EXPECT_FALSE(late->leaveSink) << "the session takes its sink back";
  std::thread([&] { held->OnPlayChannelLeft(); }).join();
  platform::ui::test::Pump();
  EXPECT_EQ(2, leaves.count);
}

// The reader has no argument for a context, so the tests hand it its script through these globals.
uint32_t g_capacity = 0;
uint32_t g_realCount = 0;
HRESULT g_fillResult = S_OK;
// Fills both outputs even when it returns a failure, so a caller that ignores the result would
// show a percentage where 0 is expected.
HRESULT FillForTest(IPlayChannelAdv* player, uint32_t* capacity, uint32_t* realCount) {
  EXPECT_NE(player, nullptr);
  *capacity = g_capacity;
  *realCount = g_realCount;
  return g_fillResult;
}

// The source of the progress changes with the state: 0 while connecting although the play says 40,
// the play's own 40 while buffering, and the fill reader while playing.
TEST_F(KernelSession, ProgressFollowsTheState) {
  Playing();
  fake::PlayChannelAdv& play = LastPlay();
  play.progress = 40;
  play.state = PLAYADV_CONNECTING;
  session->Poll();
  EXPECT_EQ(session->GetProgress(), 0);
  play.state = PLAYADV_BUFFERING;
  session->Poll();
  EXPECT_EQ(session->GetProgress(), 40);

  play.state = PLAYADV_PLAYING;
  session->Poll();
  // The kernel's reader: a player without a play channel reads 0.
  EXPECT_EQ(session->GetProgress(), 0);
  session->SetFillReader(FillForTest);
  const struct {
    uint32_t capacity, count;
    HRESULT result;
    int32_t want;
  } cases[] = {{200, 50, S_OK, 25}, {0, 50, S_OK, 0}, {100, 250, S_OK, 100}, {200, 50, E_UNEXPECTED, 0}};
  // 50 of 200 gives 25, a capacity of 0 gives 0 with no division, 250 of 100 is capped at 100, and
  // a failed reading gives 0.
  for (const auto& c : cases) {
    g_capacity = c.capacity;
    g_realCount = c.count;
    g_fillResult = c.result;
    EXPECT_EQ(session->GetProgress(), c.want) << c.capacity << " " << c.count;
  }
  play.state = PLAYADV_CLEANING;
  session->Poll();
  // The reader would now succeed with 50 of 200, so the 0 comes from the cleaning state and not
  // from a failed reading.
  g_fillResult = S_OK;
  EXPECT_EQ(session->GetProgress(), 0);
}

// Uses the session's own reader, which goes from the player to its play channel and asks for the
// sample status. 41 of 40 shows the cap at 100.
TEST_F(KernelSession, PlayingProgressIsHowFullThePlayChannelIs) {
  Playing();
  fake::PlayChannelAdv& play = LastPlay();
  CQKPtr<fake::PlayChannel> playChannel = CreatePooled<fake::PlayChannel>();
  play.playChannel = CQKPtr<IPlayChannel>(playChannel.Get());
  play.state = PLAYADV_PLAYING;
  session->Poll();
  const struct {
    uint32_t window, count;
    HRESULT result;
    int32_t want;
  } cases[] = {{200, 50, S_OK, 25}, {0, 9, S_OK, 0}, {40, 41, S_OK, 100}, {200, 50, E_UNEXPECTED, 0}};
  for (const auto& c : cases) {
    playChannel->window = c.window;
    playChannel->realCount = c.count;
    playChannel->statusResult = c.result;
    EXPECT_EQ(session->GetProgress(), c.want) << c.window << " " << c.count;
  }
  // One status call for each GetProgress, the failing one included, and none from the poll.
  EXPECT_EQ(playChannel->statusCalls, 4);
  EXPECT_FALSE(playChannel->askedForMore);
  // Every reading gave its reference back.
  play.playChannel.Reset();
  EXPECT_EQ(playChannel->AddRef(), 2u);
  playChannel->Release();
}

// The result is rounded down, so 1 of 3 is 33 and 99 of 100 stays 99. The last row needs a product
// wider than 32 bits: 0x40000000 times 100 is 0 in its low 32 bits, which would give 0 instead of
// 50.
TEST(PlayingPercent, Table) {
  const struct {
    uint32_t capacity, count;
    int32_t want;
  } cases[] = {{0, 0, 0}, {0, 7, 0}, {100, 0, 0}, {100, 99, 99}, {3, 1, 33}, {10, 11, 100},
               {0xFFFFFFFFu, 0xFFFFFFFFu, 100}, {0x80000000u, 0x40000000u, 50}};
  for (const auto& c : cases) EXPECT_EQ(PlayingPercent(c.capacity, c.count), c.want) << c.capacity << " " << c.count;
}

TEST_F(KernelSession, CloseReleasesEverything) {
  Playing();
  // A second channel in the station form, so that Close meets a play and a running lookup
  // together. It has no end point yet, which is why there is one kernel channel and not two.
  session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|ABC");
  ASSERT_TRUE(session->PlayChannel(session->FindChannelById(L"ABC")));  // a lookup holds the channel
  ASSERT_EQ(kernel.channels.size(), 1u);
  ASSERT_EQ(kernel.stations.size(), 1u);
  // Saved now because Close sets the id to 0, and the old id must no longer lead to the session.
  const uintptr_t timer = session->GetTimerId();

  EXPECT_TRUE(session->Close());
  EXPECT_EQ(session->GetTimerId(), 0u);
  EXPECT_EQ(FindSessionOfTimer(timer), nullptr);
  EXPECT_EQ(kernel.terminates, 1);
  EXPECT_EQ(KernelChannel(0).closes, 1);
  EXPECT_EQ(KernelStation(0).closes, 1);
  for (const auto& q : KernelChannel(0).infoQueries) EXPECT_GE(q->stops, 1);
  EXPECT_GE(KernelStation(0).lookups[0]->stops, 1);
  EXPECT_TRUE(session->Channels().empty());
  EXPECT_TRUE(session->Stations().empty());
  EXPECT_EQ(session->GetGlobal(), nullptr);
  EXPECT_EQ(session->GetFactory(), nullptr);
  EXPECT_EQ(session->GetCurrentChannel(), nullptr);
  EXPECT_EQ(session->GetPlayChannelAdv(), nullptr);
  // Only the fake kernel's records still hold the kernel channel.
  kernel.playChannels[0]->channel.Reset();
  EXPECT_EQ(KernelChannel(0).AddRef(), 2u);
  KernelChannel(0).Release();

  // The timer is gone; nothing reaches the closed session.
  PollByTimer();
  EXPECT_TRUE(sink.Take().empty());
  // Closing twice succeeds, but the module is given back just once.
  EXPECT_TRUE(session->Close());
  EXPECT_EQ(kernel.terminates, 1);
  EXPECT_FALSE(session->PlayChannel(nullptr));
  EXPECT_EQ(session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000"), nullptr);
}

// After each report the poll has to notice that the sink closed the session, because the channels
// it would go on to visit are gone by then. One object serves as both sinks, so a report made
// after the closing would show up in the same list.
TEST_F(KernelSession, ASinkThatClosesTheSessionEndsThePoll) {
  struct Closing : RecordingSink {
    CKernelSession* s = nullptr;
    void OnConnecting(CChannelWrapper* c) override {
      RecordingSink::OnConnecting(c);
      s->Close();
    }
  } closing;
  closing.s = session.get();
  Playing();
  session->SetPlayStateSink(&closing);
  session->SetChannelSink(&closing);
  LastPlay().state = PLAYADV_CONNECTING;
  KernelChannel(0).nowStatusQueries[0]->Answer(3);  // would be reported by the channel's poll
  session->Poll();
  EXPECT_EQ(closing.Take(), (Events{"connecting:TempID000001"}));
  EXPECT_FALSE(session->IsOpen());
  EXPECT_EQ(KernelChannel(0).closes, 1);
}

TEST_F(KernelSession, ATimerIdWithoutSessionIsIgnored) {
  EXPECT_EQ(FindSessionOfTimer(session->GetTimerId() + 1), nullptr);
  // An id that belongs to no session, and 0, must simply do nothing: a timer message can still
  // arrive after its session has closed.
  RunSessionTimer(session->GetTimerId() + 1);
  RunSessionTimer(0);
  Playing();
  LastPlay().state = PLAYADV_BUFFERING;
  RunSessionTimer(session->GetTimerId());  // the procedure's work reaches the session
  EXPECT_EQ(session->GetState(), SESSION_BUFFERING);
}

// The test's own reference keeps the wrapper alive after the session is destroyed. The session
// must clear the wrapper's pointer back to it, and the wrapper's methods must cope with having
// none.
TEST_F(KernelSession, AWrapperThatOutlivesTheSessionNoLongerReachesIt) {
  CQKPtr<CChannelWrapper> kept(session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000"));
  // Marked so that the successful result below would try to play if the session were still
  // reachable.
  kept->MarkForPlay();
  session.reset();
  EXPECT_EQ(kept->Session(), nullptr);
  kept->OnInfoResult(0);  // would play through the session
  kept->Poll();
  kept->StartAllQueries();
  // The end of the session did not close the kernel channel; that happens when the last reference
  // to the wrapper goes.
  EXPECT_EQ(KernelChannel(0).closes, 0);
  kept.Reset();
  EXPECT_EQ(KernelChannel(0).closes, 1);
}

// The record outlives each test, so a failure left scripted in it would also fail the opens of the
// tests that follow.
class FailingOpen : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { fake::TheKernel().Reset(); }  // the scripted failure goes
};

TEST_P(FailingOpen, LeavesAnEmptySessionAndGivesTheModuleBack) {
  fake::Kernel& kernel = fake::TheKernel();
  auto module = std::make_unique<fake::KernelModule>();
  // Fails the steps of Open in their order: loading the module, making the factory, making the
  // global object. Each later case also has the earlier steps to undo.
  switch (GetParam()) {
    case 0:
      module->loadResult = E_UNEXPECTED;  // no module
      break;
    case 1:
      kernel.createFactoryResult = E_NOTIMPL;
      break;
    default:
      kernel.createGlobalResult = E_NOTIMPL;
      break;
  }
  CKernelSession session(std::move(module));
  EXPECT_FALSE(session.Open(L"/control/"));
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(session.GetTimerId(), 0u);
  // A failed Load counts no use and needs no Terminate; in the other two cases the module was
  // loaded, and Open has to give it back itself.
  EXPECT_EQ(kernel.terminates, kernel.initializes);  // the use taken is given back
  const int terminates = kernel.terminates;
  CQKPtr<CChannelWrapper> w = CChannelWrapper::Create();
  EXPECT_FALSE(session.PlayChannel(w.Get()));
  EXPECT_EQ(session.OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000"), nullptr);
  session.Poll();
  EXPECT_EQ(session.GetState(), SESSION_NONE);
  EXPECT_EQ(session.GetProgress(), 0);
  EXPECT_TRUE(session.Close());
  // Open has already given the module back, so a second Terminate here would release a use that
  // this session does not have.
  EXPECT_EQ(kernel.terminates, terminates);  // Close calls nothing in the kernel
  EXPECT_TRUE(kernel.playChannels.empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingOpen, ::testing::Values(0, 1, 2));

}  // namespace
