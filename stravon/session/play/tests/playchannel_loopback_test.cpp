// A whole play over loopback through the real factory, utility and
// transport modules: the fake channel server answers the handshake, the
// channel record (45), the peer list (47, naming one media server peer) and
// the channel status (46); the peer serves a fixture window through the
// kernel's own peer answering. The play channel enters, fills its sample
// manager from the peer, leaves with its BeOut report when stopped and,
// closed, leaves nothing on the tick. The clock runs (the transport needs
// it); every wait is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <vector>

#include "shared/iconnecter.h"
#include "shared/iplaychannelleave.h"
#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/core/session/serversession.h"
#include "stravon/query/querymessages.h"
#include "stravon/session/answer/peeranswer.h"
#include "stravon/session/answer/tests/answerfakes.h"
#include "stravon/session/answer/tests/answeringpeer.h"
#include "stravon/core/kernel/kernellock.h"
#include "stravon/session/enter/enterchannelmessages.h"
#include "stravon/session/phase/getpeersmessages.h"
#include "stravon/session/play/tests/playfixture.h"
#include "testing/servers/fakekernelserver.h"

using namespace playtest;

namespace {

using fakeservers::Bytes;
using fakeservers::MembersOf;

using answertest::CAnsweringPeer;

// Block size 8 and window 64 as the fixture window; 25 packages a second.
Bytes RecordMembers() {
  ChannelRecord record{};
  const uint32_t words[6] = {8, 64, 0, 0, 25, 1};
  std::memcpy(record.block, words, sizeof words);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
  return Bytes(p, p + sizeof record);
}

Bytes PeerMembers(uint16_t port) {
  CGetPeersResponse answer;
  CPeerRecord& server = answer.Peers.Add();
  server.EndPoint.Set(ModeEndPoint{EPM_TCP, 0x7F000001u, port});
  server.Kind.Set(0);  // a media server: the only kind taken on loopback
  return MembersOf(answer);
}

// The stream starts at the fixture window's first package under header 1.
Bytes StatusMembers() {
  CGetChannelNowStatusResponse answer;
  answer.StreamStartBlock.Set(MsgBlock20{1u, answertest::kFixtureFirst, 0xFFFFFFFFu, 0u, 64u});
  answer.ClientCount.Set(2);
  return MembersOf(answer);
}

class PlayOverLoopback : public OnKernel {
 protected:
  uint16_t ServerPort() override { return server->Port(); }

  void SetUp() override {
    OnKernel::SetUp();
    if (HasFatalFailure()) return;
    CQKPtr<IConnecter> connecter = GetConnecter();
    ASSERT_TRUE(connecter);
    server = fakeservers::MakeFakeKernelServer();
    ASSERT_EQ(S_OK, server->Open(connecter.Get()));
    server->SetSession(L"play-session", 7);

    CQKPtr<ITessory> tessory = GetTessory();
    ASSERT_TRUE(tessory);
    ASSERT_EQ(S_OK, answertest::MakeFixtureWindow(tessory.Get(), window.Put()));
    owner = CreatePooled<answertest::CAnswerOwner>();
    owner->SetSampleManager(window.Get());
    owner->SetSession(L"play-session", 7);
    peer = CreatePooled<CAnsweringPeer>();
    ASSERT_EQ(S_OK, peer->Open(connecter.Get(), owner.Get()));

    server->SetAnswerBody(kEnterChannelCode, RecordMembers());
    server->SetAnswerBody(kGetPeersCode, PeerMembers(peer->Port()));
    server->SetAnswerBody(kGetChannelNowStatusCode, StatusMembers());
    MakeChannel();
  }
  void TearDown() override {
    if (play) play->Close();
    play = nullptr;
    if (peer) peer->Close();
    if (server) server->Close();
    OnKernel::TearDown();
  }

  uint32_t State() {
    uint32_t state = 0xFFFFFFFFu;
    EXPECT_EQ(S_OK, play->GetChannelState(&state));
    return state;
  }
  uint32_t RealCount() {
    uint32_t real = 0;
    return SUCCEEDED(play->GetSampleStatus(nullptr, nullptr, nullptr, &real, nullptr)) ? real : 0;
  }
  // The service types of the reports (48) the server has seen, in order.
  std::vector<uint32_t> ReportedTypes() {
    std::vector<uint32_t> types;
    for (const auto& seen : server->Seen()) {
      if (seen.code != 48) continue;
      CServiceReportRequest report;
      if (report.ReadFrom(seen.body.data(), seen.body.data() + seen.body.size()))
        types.push_back(report.Entries.ServiceType.Get());
    }
    return types;
  }
  static ULONG Count(IQKUnknown* object) {
    object->AddRef();
    return object->Release();
  }

  CQKPtr<fakeservers::CFakeKernelServer> server;
  CQKPtr<ISampleManager> window;
  CQKPtr<answertest::CAnswerOwner> owner;
  CQKPtr<CAnsweringPeer> peer;
  CQKPtr<CPlayChannel> play;
};

TEST_F(PlayOverLoopback, EntersFillsLeavesAndEndsTicking) {
  IPlayChannel* raw = nullptr;
  ASSERT_EQ(S_OK, CreatePlayChannel(channel.Get(), &raw));
  play = CQKPtr<CPlayChannel>(static_cast<CPlayChannel*>(raw));
  raw->Release();
  const ModeEndPoint any{EPM_TCP, 0x7F000001u, 0};
  ModeEndPoint bound = kNullModeEndPoint;
  ASSERT_EQ(S_OK, play->AddServerEntry(&any, &bound));

  ASSERT_EQ(S_OK, play->Start());
  EXPECT_TRUE(play->HoldsHandshakeUse());
  ASSERT_TRUE(WaitFor([&] { return State() == 3; })) << "state " << State();
  for (uint16_t code : {uint16_t{41}, kEnterChannelCode, kGetPeersCode, kGetChannelNowStatusCode})
    EXPECT_GE(server->SeenCount(code), 1u) << code;
  uint32_t stdTick = 0;
  EXPECT_EQ(S_OK, play->GetStreamStatus(&stdTick, nullptr));

  // The sample manager fills from the peer.
  ASSERT_TRUE(WaitFor([&] {
    bool header = false;
    return RealCount() >= 8 && SUCCEEDED(play->GetSampleStatus(nullptr, &header, nullptr, nullptr, nullptr)) &&
           header;
  })) << RealCount();
  EXPECT_GE(peer->Answered(62), 1u);
  EXPECT_GE(peer->Answered(64), 1u);
  bool hasHeader = false;
  ASSERT_EQ(S_OK, play->GetSampleStatus(nullptr, &hasHeader, nullptr, nullptr, nullptr));
  EXPECT_TRUE(hasHeader);
  CQKPtr<IStringDictionary> dump;
  ASSERT_EQ(S_OK, play->GetDebugInfo(dump.Put()));
  EXPECT_TRUE(dump->Exists(L"SampleStream.StdTick"));
  EXPECT_TRUE(dump->Exists(L"ServerEntryManager.Entry #0"));

  // Stop: the channel leaves with a BeOut report.
  CQKPtr<IPhase> top = play->TopPhase();
  CQKPtr<CChannelLivingWatcher> watcher = play->Watcher();
  ASSERT_TRUE(top);
  ASSERT_TRUE(watcher);
  ASSERT_EQ(S_OK, play->Stop());
  ASSERT_TRUE(WaitFor([&] { return State() == 5; })) << "state " << State();
  const std::vector<uint32_t> types = ReportedTypes();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(0u, types.back());
  ASSERT_TRUE(WaitFor([&] {
    bool finished = false;
    return SUCCEEDED(top->IsFinished(&finished)) && finished;
  }));

  // Close: nothing of the play is left on the tick, no session use held.
  ASSERT_EQ(S_OK, play->Close());
  EXPECT_FALSE(play->HoldsHandshakeUse());
  // The stopped watcher still holds the top phase it watched.
  EXPECT_TRUE(WaitFor([&] { return Count(watcher.Get()) == 1; })) << Count(watcher.Get());
  watcher = nullptr;
  EXPECT_TRUE(WaitFor([&] { return Count(top.Get()) == 1; })) << Count(top.Get());
  CQKPtr<ICommunicationManager> manager;
  play->Core()->GetCommunicationManager(manager.Put());
  EXPECT_FALSE(manager);
  CQKPtr<CChannelSession> session;
  ASSERT_EQ(S_OK, channel->GetSession(session.Put()));
  EXPECT_EQ(0u, session->HandshakeUseCount());
}

// Stopped and closed in one step, as a player that stops and lets go of
// its play channel does: the core stays for the leave phase, the leaving
// report still reaches the channel server, and then the core is closed and
// nothing of the play is left on the tick.
TEST_F(PlayOverLoopback, CloseRightAfterStopStillSendsTheLeavingReport) {
  ASSERT_EQ(S_OK, CPlayChannel::Create(channel.Get(), &play));
  ASSERT_EQ(S_OK, play->Start());
  ASSERT_TRUE(WaitFor([&] { return State() == 3; })) << "state " << State();
  CQKPtr<IPhase> top = play->TopPhase();
  CQKPtr<CPlayChannelCore> core = play->Core();
  ASSERT_TRUE(top);
  ASSERT_EQ(S_OK, play->Stop());
  ASSERT_EQ(S_OK, play->Close());
  play = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> types = ReportedTypes();
    return !types.empty() && types.back() == 0u;
  }));
  ASSERT_TRUE(WaitFor([&] { return core->State.load() == 5; })) << core->State.load();
  // Closed once the tree ended.
  ASSERT_TRUE(WaitFor([&] {
    CQKPtr<ICommunicationManager> manager;
    core->GetCommunicationManager(manager.Put());
    return !manager;
  }));
  EXPECT_TRUE(WaitFor([&] { return Count(top.Get()) == 1; })) << Count(top.Get());
}

// What a player's leave sink hears: the number of calls and the channel
// state at the last one.
class CLeaveRecorder : public IPlayChannelLeaveSink {
 public:
  explicit CLeaveRecorder(CPlayChannelCore* core) : m_core(core) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IPlayChannelLeaveSink>(this, iid, out);
  }
  void OnPlayChannelLeft() override {
    stateAtCall = m_core->State.load();
    ++calls;
  }
  std::atomic<int> calls{0};
  std::atomic<int32_t> stateAtCall{-1};

 protected:
  ~CLeaveRecorder() = default;

 private:
  CQKPtr<CPlayChannelCore> m_core;
};

// The play channel tells a player's sink when its leave is through: once,
// as the leave phase ends (the state reads left by then and the channel
// server has the leaving report), not before; a sink set on a channel that
// is done already hears within the call. The sink is let go once called.
TEST_F(PlayOverLoopback, TheLeaveSinkHearsOnceWhenTheLeaveIsThrough) {
  ASSERT_EQ(S_OK, CPlayChannel::Create(channel.Get(), &play));
  CQKPtr<IPlayChannelLeaveNotice> notice;
  ASSERT_EQ(S_OK, play->QueryInterface(IPlayChannelLeaveNotice::Iid(), notice.PutVoid()));
  ASSERT_EQ(S_OK, play->Start());
  ASSERT_TRUE(WaitFor([&] { return State() == 3; })) << "state " << State();
  CQKPtr<CLeaveRecorder> sink = CreatePooled<CLeaveRecorder>(play->Core().Get());
  ASSERT_EQ(S_OK, notice->SetLeaveSink(sink.Get()));
  EXPECT_EQ(0, sink->calls.load()) << "in the channel";
  ASSERT_EQ(S_OK, play->Stop());
  ASSERT_EQ(S_OK, play->Close());
  ASSERT_TRUE(WaitFor([&] { return sink->calls.load() != 0; }));
  EXPECT_EQ(5, sink->stateAtCall.load());
  const std::vector<uint32_t> types = ReportedTypes();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(0u, types.back());
  EXPECT_TRUE(WaitFor([&] { return Count(sink.Get()) == 1; })) << Count(sink.Get());

  CQKPtr<CLeaveRecorder> late = CreatePooled<CLeaveRecorder>(play->Core().Get());
  ASSERT_EQ(S_OK, notice->SetLeaveSink(late.Get()));
  EXPECT_EQ(1, late->calls.load());
  EXPECT_EQ(1u, Count(late.Get()));
  EXPECT_EQ(1, sink->calls.load()) << "once";
  notice = nullptr;
}

// A player that lets go of the channel itself right after the play channel
// (its channel object closed, which closes the channel's server connection)
// still has the leaving report delivered: the close waits for the leave.
TEST_F(PlayOverLoopback, ClosingTheChannelRightAfterThePlayStillSendsTheLeavingReport) {
  ASSERT_EQ(S_OK, CPlayChannel::Create(channel.Get(), &play));
  ASSERT_EQ(S_OK, play->Start());
  ASSERT_TRUE(WaitFor([&] { return State() == 3; })) << "state " << State();
  CQKPtr<CPlayChannelCore> core = play->Core();
  {
    // As the player does it: stop, close, let go, then close the channel
    // object, all before the next tick.
    CKernelLock lock(channel.Get());
    ASSERT_EQ(S_OK, play->Stop());
    ASSERT_EQ(S_OK, play->Close());
    play = nullptr;
    ASSERT_EQ(S_OK, channel->Close());
  }
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> types = ReportedTypes();
    return !types.empty() && types.back() == 0u;
  }));
  EXPECT_TRUE(WaitFor([&] { return core->State.load() == 5; })) << core->State.load();
  // The channel's connection is closed once the leave is through.
  EXPECT_TRUE(WaitFor([&] { return channel->GetServerEndPoint().port == kNullModeEndPoint.port; }));
}

// A play channel is started once: a start after its stop is refused (it
// once entered again and left with nothing fetched, its media pieces
// stopped), and the channel still closes as usual. A stop before the start
// changes nothing.
TEST_F(PlayOverLoopback, AStoppedPlayIsNotStartedAgain) {
  ASSERT_EQ(S_OK, CPlayChannel::Create(channel.Get(), &play));
  EXPECT_EQ(S_OK, play->Stop());
  ASSERT_EQ(S_OK, play->Start());
  ASSERT_TRUE(WaitFor([&] { return State() == 3; })) << "state " << State();
  ASSERT_EQ(S_OK, play->Stop());
  ASSERT_TRUE(WaitFor([&] { return State() == 5; })) << "state " << State();
  const uint32_t enters = server->SeenCount(kEnterChannelCode);
  EXPECT_EQ(E_UNEXPECTED, play->Start());
  EXPECT_EQ(5, State());
  EXPECT_EQ(enters, server->SeenCount(kEnterChannelCode));
  EXPECT_EQ(S_OK, play->Close());
}

// A play that the channel server refuses to enter ends failed (state 0)
// without asking for peers.
TEST_F(PlayOverLoopback, RefusedEntryEndsFailed) {
  server->SetScript(kEnterChannelCode, fakeservers::Script{fakeservers::Reply::kNonZeroResult, 3});
  ASSERT_EQ(S_OK, CPlayChannel::Create(channel.Get(), &play));
  ASSERT_EQ(S_OK, play->Start());
  ASSERT_TRUE(WaitFor([&] { return State() == 0; })) << "state " << State();
  EXPECT_EQ(0u, server->SeenCount(kGetPeersCode));
  EXPECT_EQ(S_OK, play->Close());
}

// A server's rejection gives an entered channel up without a leaving
// report: the core ends stopped and failed.
TEST_F(PlayOverLoopback, RejectionAbandonsTheEnteredChannel) {
  ASSERT_EQ(S_OK, CPlayChannel::Create(channel.Get(), &play));
  ASSERT_EQ(S_OK, play->Start());
  ASSERT_TRUE(WaitFor([&] { return State() == 3; })) << "state " << State();
  CQKPtr<CPlayChannelCore> core = play->Core();
  core->RejectionMark = 0xFFFFFFFFu;
  ASSERT_TRUE(WaitFor([&] { return State() == 0; })) << "state " << State();
  EXPECT_TRUE(play->Watcher()->Fired());
  EXPECT_TRUE(WaitFor([&] { return !play->Watcher()->Registered(); }));
  CQKPtr<ISampleStream> stream;
  core->GetSampleStream(stream.Put());
  EXPECT_FALSE(stream);
  for (uint32_t type : ReportedTypes()) EXPECT_NE(0u, type);
  EXPECT_EQ(S_OK, play->Close());
}

// Stopped while the channel status is still awaited: the enter phase ends
// without entering, nothing follows it and the tree ends.
TEST_F(PlayOverLoopback, StopWhileEnteringEndsTheTree) {
  server->SetScript(kGetChannelNowStatusCode, fakeservers::Script{fakeservers::Reply::kHeld});
  ASSERT_EQ(S_OK, CPlayChannel::Create(channel.Get(), &play));
  ASSERT_EQ(S_OK, play->Start());
  ASSERT_TRUE(WaitFor([&] { return server->SeenCount(kGetChannelNowStatusCode) >= 1; }));
  EXPECT_EQ(2u, State());
  CQKPtr<IPhase> top = play->TopPhase();
  ASSERT_EQ(S_OK, play->Stop());
  EXPECT_EQ(0u, State());
  ASSERT_TRUE(WaitFor([&] {
    bool finished = false;
    return SUCCEEDED(top->IsFinished(&finished)) && finished;
  }));
  server->ReleaseHeld();
  EXPECT_EQ(0u, server->SeenCount(48));
  EXPECT_EQ(S_OK, play->Close());
  EXPECT_TRUE(WaitFor([&] { return Count(top.Get()) == 1; })) << Count(top.Get());
}

}  // namespace
