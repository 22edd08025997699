// The seed-obtaining part: rounds of peer-list requests (code 47) to the
// peers in use, free or re-activating and to the channel server, answers
// handed to the communication manager, no round while one is pending and
// none sooner than Interval_GetSeed after the last one ended.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "fabrion/communicationcenter.h"
#include "fabrion/threadbody.h"
#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/heartbeat/tests/fakeentries.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/info/channelinformation.h"
#include "stravon/session/phase/phasepart_obtainseed.h"
#include "testing/fakes/listcommmanager.h"
#include "testing/fakes/partowner.h"

namespace {

namespace tclock = platform::testclock;
using nettest::Bytes;

// A connection with a context and a target, so traits and addresses work.
class CPeerComm : public nettest::CFakeComm {
 public:
  HRESULT SetContext(IQKUnknown* context) override {
    m_context = CQKPtr<IQKUnknown>(context);
    return S_OK;
  }
  // Hands out an added reference. With no context set it succeeds with null, which is the case of
  // a peer made without traits.
  HRESULT GetContext(IQKUnknown** out) override {
    *out = CQKPtr<IQKUnknown>(m_context.Get()).Detach();
    return S_OK;
  }
  HRESULT GetTargetEndPoint(IpEndPoint* out) override {
    *out = IpEndPoint{0x0A000001u, 9000};
    return S_OK;
  }

 private:
  CQKPtr<IQKUnknown> m_context;
};

// A peer connection; `server` marks a media server; without traits when
// `traits` is false.
CQKPtr<CPeerComm> MakePeer(bool server, bool traits = true) {
  CQKPtr<CPeerComm> comm = CreatePooled<CPeerComm>();
  if (traits) {
    PeerTraits peer{};
    peer.IsServer = server ? 1 : 0;
    CQKPtr<CCommunicationTraits> t = CreateCommunicationTraits(16, &peer);
    comm->SetContext(t.Get());
  }
  return comm;
}

// Lists the test fills; replenishing asks for more peers until told not to.
class CFakeManager : public testfakes::CListCommManager {
 public:
  // The first tick of a test therefore runs a round, unless the test clears the flag or switches
  // the rounds off.
  CFakeManager() { needMore = true; }
};

using CFakeOwner = testfakes::CPartOwner<IObtainSeedOwner, CFakeManager>;

// Kept in a static because MakeServerComm is a plain function with no fixture to reach. SetUp
// fills it for each test and TearDown clears it.
CQKPtr<CPeerComm>& ServerComm() {
  static CQKPtr<CPeerComm> comm;
  return comm;
}

// The connecting function given to SetNetLinks. It ignores the end point and hands out the shared
// connection with an added reference, so a test can inspect what the channel sent on it.
HRESULT MakeServerComm(ICommunicationCenter*, int32_t, const IpEndPoint&, IComm** out) {
  *out = CQKPtr<IComm>(ServerComm().Get()).Detach();
  return S_OK;
}

// Turns a record into the bytes a fake connection delivers as the body of an answer.
Bytes Write(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(S_OK, MakeBufferBuilder(b.Put()));
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

// Plain copies of the decoded fields, since the request record itself is local to SentRequest.
struct SentFields {
  uint32_t expected, unlimited, reserved;
  GUID requester;
};

// Decodes the latest request on the connection, so call it only after something was sent there. It
// also checks the message code and that the body can be read back.
SentFields SentRequest(nettest::CFakeComm* comm) {
  CGetPeersRequest request;
  CQKPtr<IMessage> msg = comm->LastRequest();
  EXPECT_TRUE(msg);
  uint16_t code = 0;
  msg->GetCode(&code);
  EXPECT_EQ(kGetPeersCode, code);
  CQKPtr<IBufferBuilder> b;
  msg->GetBufferBuilder(b.Put());
  EXPECT_TRUE(request.ReadFrom(b->GetData(), b->GetData() + b->GetSize()));
  return SentFields{request.ExpectedPeerCount.Get(), request.Unlimited.Get(), request.Reserved.Get(),
                    request.RequesterId.Get()};
}

// Builds global, channel and play cores over a fake connecter and a frozen clock, and attaches the
// part so that ticking the thread body drives it. Tests move time with Advance and put in the
// answers by hand, which fixes the tick at which a round ends.
class ObtainSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parameters are global. TearDown puts this copy back, so a setting changed by one test
    // does not reach the next.
    saved = g_kernParameters;
    tclock::Freeze();
    connecter = nettest::MakeFakeConnecter();
    // The server connection has no traits and is asked all the same, because the media-server
    // check applies only to connections from the manager's lists.
    ServerComm() = MakePeer(false, false);
    SetNetLinks(connecter.Get(), &MakeServerComm);
    body = CreatePooled<CThreadBody>();
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, CreateCommunicationCenter(center.Put()));
    ASSERT_EQ(S_OK, global->Build(body.Get(), center.Get()));
    ASSERT_EQ(S_OK, CreateChannelInformation(info.Put()));
    const ModeEndPoint at{EPM_TCP, 0x0A000001u, 9000};
    info->SetEndPoint(&at);
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), info.Get()));
    play = CreatePooled<CPlayChannelCore>();
    ASSERT_EQ(S_OK, play->InitIdentity(channel.Get(), true));
    owner = CreatePooled<CFakeOwner>();
    owner->manager = CreatePooled<CFakeManager>();
    owner->entries = hbtest::MakeFakeEntries({{16, {0, 0}, {0x0A000002u, 40001}}});
    ASSERT_EQ(S_OK, CPhasePart_ObtainSeed::Create(owner.Get(), &part));
    ASSERT_EQ(S_OK, part->AttachPlayChannel(play.Get()));
  }
  void TearDown() override {
    // The part is finished while the cores it uses are still open, unless the test has finished it
    // already. The cores then close in the reverse of the order in which they were built.
    if (part && !part->FinishedFlag()) part->Finish(false);
    part = nullptr;
    body->Clear();
    play->Close();
    channel->Close();
    global->Teardown();
    owner = nullptr;
    SetNetLinks(nullptr, nullptr);
    ServerComm() = nullptr;
    tclock::Thaw();
    g_kernParameters = saved;
  }

  void Tick() { body->OnTick(); }

  // An answer to the play channel with `peers` (10.0.1.x:7000).
  Bytes Answer(uint32_t result, int peers, bool foreign = false) {
    CGetPeersResponse answer;
    GUID id = play->Id();
    // An answer must echo the play channel's id. Flipping one bit gives an id that differs from it
    // for certain.
    if (foreign) id.Data1 ^= 1;
    answer.RequesterId.Set(id);
    answer.Result.Set(result);
    for (int i = 0; i < peers; ++i) {
      CPeerRecord& r = answer.Peers.Add();
      // Hosts are numbered from 1 in each answer, so an answer with 2 peers and one with 3 share
      // their first two end points.
      r.EndPoint.Set(ModeEndPoint{EPM_TCP, 0x0A000100u + static_cast<uint32_t>(i) + 1, 7000});
    }
    return Write(answer);
  }

  KernParameterBlock saved;
  CQKPtr<nettest::CFakeConnecter> connecter;
  CQKPtr<CThreadBody> body;
  CQKPtr<ICommunicationCenter> center;
  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> info;
  CQKPtr<CChannelCore> channel;
  CQKPtr<CPlayChannelCore> play;
  CQKPtr<CFakeOwner> owner;
  CQKPtr<CPhasePart_ObtainSeed> part;
};

TEST_F(ObtainSeed, AsksPeersInUseFreeOrReactivatingThenTheServer) {
  CQKPtr<CPeerComm> using1 = MakePeer(false), media = MakePeer(true), free1 = MakePeer(false),
                    reac = MakePeer(false), bare = MakePeer(false, false), unused = MakePeer(false);
  owner->manager->usingList = {CQKPtr<IComm>(using1.Get()), CQKPtr<IComm>(media.Get())};
  owner->manager->freeList = {CQKPtr<IComm>(free1.Get()), CQKPtr<IComm>(bare.Get())};
  owner->manager->reactivating = {CQKPtr<IComm>(reac.Get())};
  owner->manager->unused = {CQKPtr<IComm>(unused.Get())};
  Tick();
  // Three peers and the server make 4. The media server, the peer without traits and the one on
  // the unused list are left out.
  EXPECT_EQ(4u, part->PendingCount());
  for (CPeerComm* peer : {using1.Get(), free1.Get(), reac.Get()}) {
    ASSERT_EQ(1u, peer->Sent().size());
    const SentFields r = SentRequest(peer);
    EXPECT_EQ(32u, r.expected);
    EXPECT_EQ(0xFFFFFFFFu, r.unlimited);
    EXPECT_EQ(0u, r.reserved);
  }
  for (CPeerComm* never : {media.Get(), bare.Get(), unused.Get()}) EXPECT_TRUE(never->Sent().empty());
  ASSERT_EQ(1u, ServerComm()->Sent().size());
  // The server is asked for 24 peers where the peers were asked for 32, which shows that the two
  // kinds of request are told apart.
  EXPECT_EQ(24u, SentRequest(ServerComm().Get()).expected);
  const GUID id = play->Id();
  const GUID sent = SentRequest(ServerComm().Get()).requester;
  EXPECT_EQ(0, std::memcmp(&id, &sent, sizeof(GUID)));
}

TEST_F(ObtainSeed, ServerSkippedOnceEnoughPeersWereAskedAndTheBufferSaysNo) {
  // Without sample data ShouldGetSeedFromServer cannot say yes: the server
  // is asked only while fewer than SeedLimit_GetSeedFromServer peers were.
  for (int peers : {3, 4, 5}) {
    SCOPED_TRACE(peers);
    owner->manager->usingList.clear();
    std::vector<CQKPtr<CPeerComm>> held;
    for (int i = 0; i < peers; ++i) {
      held.push_back(MakePeer(false));
      owner->manager->usingList.push_back(CQKPtr<IComm>(held.back().Get()));
    }
    // The server connection is shared by all passes and its sent list keeps growing, so each pass
    // compares with its own starting count.
    const size_t before = ServerComm()->Sent().size();
    tclock::Advance(60000);
    Tick();
    // Three requests are below the limit of 4, so the server is asked. With 4 or 5 the buffer rule
    // is consulted and says no.
    EXPECT_EQ(peers < 4 ? before + 1 : before, ServerComm()->Sent().size());
    // Calling OnFinish directly empties the list but leaves the part attached and ticking. No
    // round is recorded as ended, so the next pass is due at once.
    part->OnFinish(false, true);  // drop the round
  }
}

TEST_F(ObtainSeed, AnswersFeedTheManagerAndTheNextRoundWaits) {
  CQKPtr<CPeerComm> peer = MakePeer(false);
  owner->manager->usingList = {CQKPtr<IComm>(peer.Get())};
  Tick();
  ASSERT_EQ(2u, part->PendingCount());
  // Counts how often the manager was asked whether it wants peers. An unchanged count shows that
  // IsDue stopped at the pending request before asking it.
  const int replenishes = owner->manager->replenishes;
  tclock::Advance(60000);
  Tick();  // a request is pending: no new round, however long it takes
  EXPECT_EQ(replenishes, owner->manager->replenishes);

  // The server answers first although it was asked last: each request is taken in on its own, and
  // the peer's request keeps the round open.
  ServerComm()->Answer(ServerComm()->Sent().back(), kGetPeersCode, Answer(0, 2));
  Tick();
  EXPECT_EQ(1u, part->PendingCount());
  EXPECT_EQ(2u, owner->manager->added.size());
  peer->Answer(peer->Sent().back(), kGetPeersCode, Answer(0, 3));
  Tick();
  EXPECT_EQ(0u, part->PendingCount());
  ASSERT_EQ(5u, owner->manager->added.size());
  EXPECT_EQ((IpEndPoint{0x0A000101u, 7000}), owner->manager->added[0]);

  // The interval runs from the tick that took in the last answer, not from the sending. After
  // 11999 nothing is due; 1 more makes 12000 and both are asked again.
  tclock::Advance(11999);
  Tick();
  EXPECT_EQ(0u, part->PendingCount());
  tclock::Advance(1);
  Tick();
  EXPECT_EQ(2u, part->PendingCount());
}

TEST_F(ObtainSeed, FailedOrRefusedAnswersAddNothing) {
  owner->manager->usingList.clear();
  struct Case {
    const char* why;
    int kind;  // 0 time-out, 1 Result 1, 2 cut body, 3 refused
  } cases[] = {{"time-out", 0}, {"non-zero result", 1}, {"cut body", 2}, {"refused", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case ends its round, so the clock has to pass the interval before the next case can
    // send. With no peers listed, the server's is the only request.
    tclock::Advance(60000);
    Tick();
    ASSERT_EQ(1u, part->PendingCount());
    const uint32_t sequence = ServerComm()->Sent().back();
    if (c.kind == 0) ServerComm()->Timeout(sequence);
    // The body is whole and carries two peers, but the result of 1 fails the header check before
    // they are read.
    if (c.kind == 1) ServerComm()->Answer(sequence, kGetPeersCode, Answer(1, 2));
    if (c.kind == 2) {
      Bytes cut = Answer(0, 3);
      // The body stops six bytes early, so peers decoded before the cut must not be added either.
      cut.resize(cut.size() - 6);
      ServerComm()->Answer(sequence, kGetPeersCode, cut);
    }
    if (c.kind == 3) ServerComm()->Reject(sequence, -1);
    Tick();
    EXPECT_EQ(0u, part->PendingCount());
    EXPECT_TRUE(owner->manager->added.empty());
    // Only an E_ABORT from the header check sets the mark, and none of these cases leads to it.
    EXPECT_EQ(0u, owner->rejection);
    EXPECT_EQ(0xFFFFFFFFu, play->ServerAnswerTick.load()) << "counted as the server answering";
  }
}

// The play-channel core learns when the channel server last answered (the
// living watcher does not end a play as lost while it does); a peer's
// answer does not count.
TEST_F(ObtainSeed, TheServersValidAnswersAreNoted) {
  CQKPtr<CPeerComm> peer = MakePeer(false);
  owner->manager->usingList = {CQKPtr<IComm>(peer.Get())};
  Tick();
  ASSERT_EQ(2u, part->PendingCount());
  // Time moves before each answer, so a noted tick can be told from the one at which the round was
  // sent.
  tclock::Advance(500);
  peer->Answer(peer->Sent().back(), kGetPeersCode, Answer(0, 1));
  Tick();
  // The peer's answer is valid and its peer is added, but the tick keeps its initial value because
  // the request did not go to the server.
  EXPECT_EQ(0xFFFFFFFFu, play->ServerAnswerTick.load());
  tclock::Advance(500);
  ServerComm()->Answer(ServerComm()->Sent().back(), kGetPeersCode, Answer(0, 1));
  Tick();
  // The frozen clock has not moved since the tick that took the answer in, so the two values match
  // exactly.
  EXPECT_EQ(GetTickCount(), play->ServerAnswerTick.load());
}

TEST_F(ObtainSeed, ForeignEchoFromTheServerRejectsTheChannel) {
  CQKPtr<CPeerComm> peer = MakePeer(false);
  owner->manager->usingList = {CQKPtr<IComm>(peer.Get())};
  Tick();
  peer->Answer(peer->Sent().back(), kGetPeersCode, Answer(0, 1, true));
  Tick();
  EXPECT_EQ(0u, owner->rejection);  // a peer's odd answer is only dropped
  // The same kind of answer as the peer's, now from the server: here the echo of another id sets
  // the owner's mark to 0xFFFFFFFF.
  ServerComm()->Answer(ServerComm()->Sent().back(), kGetPeersCode, Answer(0, 1, true));
  Tick();
  EXPECT_EQ(0xFFFFFFFFu, owner->rejection);
  // Both answers carried a peer and a result of 0, so the foreign id alone kept them out.
  EXPECT_TRUE(owner->manager->added.empty());
}

TEST_F(ObtainSeed, SwitchesAndFailedSends) {
  // Read as 0xFFFFFFFF, this stops IsDue before it asks the manager, so the replenish count stays
  // at 0 as well.
  g_kernParameters.Interval_GetSeed.Set(-1);
  Tick();
  EXPECT_EQ(0, owner->manager->replenishes);
  EXPECT_TRUE(ServerComm()->Sent().empty());

  g_kernParameters.Interval_GetSeed.Set(12000);
  owner->manager->needMore = false;
  Tick();
  EXPECT_EQ(0u, part->PendingCount());
  owner->manager->needMore = true;  // asked again at the next tick: no round has run
  g_kernParameters.debug_params.GetSeed_FromServer.Set(false);
  CQKPtr<CPeerComm> peer = MakePeer(false);
  owner->manager->usingList = {CQKPtr<IComm>(peer.Get())};
  Tick();
  // The one request is the peer's, since the server switch is off.
  EXPECT_EQ(1u, part->PendingCount());
  EXPECT_TRUE(ServerComm()->Sent().empty());
  part->OnFinish(false, true);
  // Dropping the request also cancels it on its connection.
  EXPECT_EQ(1u, peer->Cancelled().size());

  // A round that could send nothing waits the interval like any other.
  g_kernParameters.debug_params.GetSeed_FromServer.Set(true);
  g_kernParameters.debug_params.GetSeed_FromSeed.Set(false);
  // A failed send is not listed, so with the peers switched off the round is empty right after
  // asking and ends in the same tick.
  ServerComm()->SetSendResult(E_FAIL);
  tclock::Advance(12000);
  Tick();
  EXPECT_EQ(0u, part->PendingCount());
  const int replenishes = owner->manager->replenishes;
  ServerComm()->SetSendResult(S_OK);
  // 11000 after the empty round the manager is not even asked. The next 1000 completes the
  // interval of 12000, and the server is asked again.
  tclock::Advance(11000);
  Tick();
  EXPECT_EQ(replenishes, owner->manager->replenishes);
  tclock::Advance(1000);
  Tick();
  EXPECT_EQ(1u, part->PendingCount());
  // The peer's single request dates from the earlier round, before GetSeed_FromSeed was switched
  // off.
  EXPECT_TRUE(peer->Sent().size() == 1u);
}

TEST_F(ObtainSeed, FinishingAbortsEveryPendingRequest) {
  CQKPtr<CPeerComm> peer = MakePeer(false);
  owner->manager->usingList = {CQKPtr<IComm>(peer.Get())};
  Tick();
  ASSERT_EQ(2u, part->PendingCount());
  // Finishing with success aborts the requests just as abandoning does, because OnFinish ignores
  // both of its flags.
  ASSERT_EQ(S_OK, part->Finish(true));
  EXPECT_EQ(0u, part->PendingCount());
  EXPECT_EQ(1u, peer->Cancelled().size());
  EXPECT_EQ(1u, ServerComm()->Cancelled().size());
  // The thread body lets go of a finished part at its next tick, so the count falls by one there
  // and the peer gets no second request.
  const size_t pieces = body->PieceCount();
  Tick();
  EXPECT_EQ(pieces - 1, body->PieceCount());
  EXPECT_EQ(1u, peer->Sent().size());
}

}  // namespace
