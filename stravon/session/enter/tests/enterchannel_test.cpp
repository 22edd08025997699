// The enter phase against the fake channel server over loopback: the
// record, the first batch of peers and the channel's status asked in turn,
// what is stored and started, and every way entering can fail.
#include <cstring>

#include "shared/playerrors.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/query/querymessages.h"
#include "stravon/session/enter/phase_enterchannel.h"
#include "stravon/session/enter/tests/enterfixture.h"
#include "stravon/session/phase/getpeersmessages.h"

namespace entertest {
namespace {

namespace clock = platform::testclock;

// An enter phase that keeps the result of every tick.
class CWatchedEnter : public CPhase_EnterChannel {
 public:
  CWatchedEnter(IEnterChannelOwner* owner, IChannelPhaseOwner* phases) : CPhase_EnterChannel(owner, phases) {}
  // Notes a failure and passes the result on unchanged, so the phase ends just as it would without
  // the watching.
  HRESULT OnTick() override {
    const HRESULT hr = CPhase_EnterChannel::OnTick();
    if (FAILED(hr)) failures.push_back(hr);
    return hr;
  }
  // The tests expect at most one entry, because the first failed tick finishes the phase.
  std::vector<HRESULT> failures;

 protected:
  ~CWatchedEnter() override = default;
};

// A pattern behind a block size of 8 and a window of 512 (a record whose
// window no sample manager can keep is refused).
ChannelRecord PatternRecord() {
  ChannelRecord r{};
  // Neighbouring bytes differ by 3 (1, 4, 7 and so on), so a record stored shifted or cut short
  // would not compare equal.
  for (size_t i = 0; i < sizeof r.block; ++i) r.block[i] = static_cast<uint8_t>(3 * i + 1);
  const uint32_t sizes[2] = {8, 512};
  // Overwrites the first eight bytes of the pattern. 512 is 64 whole blocks of 8, so rounding up
  // leaves the window at 512.
  std::memcpy(r.block, sizes, sizeof sizes);
  r.tail = 0xA5;
  return r;
}

// The answer carries the record as raw bytes without a length, so its memory image is the whole
// body after the header.
Bytes RecordMembers(const ChannelRecord& r) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
  return Bytes(p, p + sizeof r);
}

// Two nodes of different kinds, with different addresses and ports, so the test can tell which was
// offered first.
Bytes PeerMembers() {
  CGetPeersResponse answer;
  CPeerRecord& peer = answer.Peers.Add();
  peer.EndPoint.Set(ModeEndPoint{EPM_TCP, 0x0A010005u, 7000});
  peer.Kind.Set(1);
  CPeerRecord& server = answer.Peers.Add();
  server.EndPoint.Set(ModeEndPoint{EPM_TCP, 0x0A010006u, 7001});
  server.Kind.Set(0);
  return MembersOf(answer);
}

Bytes StatusMembers() {
  CGetChannelNowStatusResponse answer;
  // Five different values, so two swapped words would show. The first id 500 plus the window of
  // 512 is 1012, far below the limit for package ids.
  answer.StreamStartBlock.Set(MsgBlock20{0x11u, 500u, 0xFFFFFFFFu, 250u, 64u});
  answer.ClientCount.Set(9);
  return MembersOf(answer);
}

class EnterChannel : public EntryFixture {
 protected:
  void SetUp() override {
    // The base set-up has to come first, since the answers below are given to the server it
    // provides.
    EntryFixture::SetUp();
    server->SetAnswerBody(kEnterChannelCode, RecordMembers(PatternRecord()));
    server->SetAnswerBody(kGetPeersCode, PeerMembers());
    server->SetAnswerBody(kGetChannelNowStatusCode, StatusMembers());
  }

  // A watched enter phase, attached after the handshake was answered.
  CQKPtr<CWatchedEnter> Enter() {
    // Built directly and not through the phase maker, which would make the plain enter phase
    // without the list of failures.
    CQKPtr<CWatchedEnter> enter = CreatePooled<CWatchedEnter>(owner.Get(), maker.Get());
    // Attaching also starts the phase: the tests find the entering state and the armed request
    // without another call.
    EXPECT_EQ(S_OK, enter->AttachPlayChannel(play.Get()));
    started.push_back(CQKPtr<CPhase>(enter.Get()));
    return enter;
  }
  // Leaves out the handshake's code 41, so the list holds the requests sent after it in the order
  // they arrived.
  std::vector<uint16_t> Codes() const {
    std::vector<uint16_t> codes;
    for (const auto& r : server->Seen())
      if (r.code != 41) codes.push_back(r.code);
    return codes;
  }
  bool HasNext(CPhase* phase) {
    // Starts as true, so a phase that failed to write the answer would not pass for one without a
    // successor.
    bool next = true;
    EXPECT_TRUE(SUCCEEDED(phase->HasNextPhase(&next)));
    return next;
  }
};

TEST_F(EnterChannel, WholeEntry) {
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CPhase> enter = Start(CHANNEL_PHASE_ENTER);
  ASSERT_TRUE(enter);
  // No tick has run yet, so entering is the one state recorded so far.
  EXPECT_EQ(std::vector<int32_t>{PLAYCHANNEL_ENTERING}, owner->states);
  ASSERT_TRUE(UntilFinished(enter.Get()));

  EXPECT_TRUE(enter->SuccessFlag());
  EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_ENTERING, PLAYCHANNEL_IN_CHANNEL}), owner->states);
  // The order matters as much as the codes: each request goes out after the answer before it was
  // accepted.
  EXPECT_EQ((std::vector<uint16_t>{kEnterChannelCode, kGetPeersCode, kGetChannelNowStatusCode}), Codes());
  EXPECT_EQ(PatternRecord(), owner->record);
  EXPECT_EQ(0x11u, owner->block.reserved);
  EXPECT_EQ(500u, owner->block.firstSequence);
  EXPECT_EQ(0xFFFFFFFFu, owner->block.baseTimeStamp);
  EXPECT_EQ(250u, owner->block.startDelayMs);
  EXPECT_EQ(64u, owner->block.bufferLimit);
  EXPECT_EQ(1, owner->starts);

  // Both listed nodes were offered, the media server too (the list came
  // from the channel server).
  ASSERT_EQ(2u, owner->manager->added.size());
  // The order in which the nodes were added is that of the list in the answer.
  EXPECT_EQ(0x0A010005u, owner->manager->added[0].address);
  EXPECT_EQ(7000, owner->manager->added[0].port);
  EXPECT_EQ(0x0A010006u, owner->manager->added[1].address);

  // Every request asks as the play channel, under the channel's session.
  GUID playId{};
  play->GetId(&playId);
  for (const auto& seen : server->Seen()) {
    // The handshake request is passed over; the loop checks the three requests sent by the phase.
    if (seen.code == 41) continue;
    CMsgRequestHeader header;
    ASSERT_TRUE(header.ReadFrom(seen.body.data(), seen.body.data() + seen.body.size()));
    EXPECT_EQ(0, std::memcmp(&playId, &header.RequesterId.Get(), sizeof playId)) << seen.code;
    EXPECT_STREQ(L"fake-session", header.SessionText.GetText());
  }

  // The in-channel phase follows with its three parts.
  ASSERT_TRUE(HasNext(enter.Get()));
  CQKPtr<IPhase> next;
  ASSERT_EQ(S_OK, enter->CreateNextPhase(next.Put()));
  ASSERT_TRUE(next);
  // The enter phase hands out a CPhase as IPhase, so the cast back is valid and gives access to
  // the finished flag.
  CPhase* in = static_cast<CPhase*>(next.Get());
  started.push_back(CQKPtr<CPhase>(in));
  EXPECT_FALSE(in->FinishedFlag());
  // The first entry comes from Start above; the other three are the parts made for the in-channel
  // phase.
  EXPECT_EQ((std::vector<int32_t>{CHANNEL_PHASE_ENTER, CHANNEL_PHASE_OBTAIN_SEED, CHANNEL_PHASE_OBTAIN_SAMPLE,
                                  CHANNEL_PHASE_SERVICE_REPORT}),
            maker->made);
}

TEST_F(EnterChannel, FirstBatchAsksForThirtyTwoPeers) {
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CPhase> enter = Start(CHANNEL_PHASE_ENTER);
  ASSERT_TRUE(UntilFinished(enter.Get()));
  bool found = false;
  for (const auto& seen : server->Seen()) {
    if (seen.code != kGetPeersCode) continue;
    CGetPeersRequest request;
    ASSERT_TRUE(request.ReadFrom(seen.body.data(), seen.body.data() + seen.body.size()));
    EXPECT_EQ(0u, request.Reserved.Get());
    EXPECT_EQ(0xFFFFFFFFu, request.Unlimited.Get());
    // The expected count comes from the parameter ExpectPeerCount_FirstBatch, so this also pins
    // the value it has in this test.
    EXPECT_EQ(32u, request.ExpectedPeerCount.Get());
    found = true;
  }
  // Without this a run that sent no peers request would pass, since the checks in the loop would
  // not be reached.
  EXPECT_TRUE(found);
}

TEST_F(EnterChannel, FailedMediaStartStillLeadsIntoTheChannel) {
  // The owner refuses to start the media, while the three answers stay good.
  owner->startResult = E_FAIL;
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CPhase> enter = Start(CHANNEL_PHASE_ENTER);
  ASSERT_TRUE(UntilFinished(enter.Get()));
  EXPECT_EQ(1, owner->starts);
  EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_ENTERING, PLAYCHANNEL_FAILED}), owner->states);
  // The state says failed, yet the phase itself ended well, because the status answer was stored
  // before the media were tried.
  EXPECT_TRUE(enter->SuccessFlag());
  EXPECT_TRUE(HasNext(enter.Get()));
}

TEST_F(EnterChannel, UnansweredHandshakeKeepsEntering) {
  server->SetScript(41, Script{Reply::kNone});
  // Begins the handshake without waiting for an answer, which the script above withholds.
  ASSERT_EQ(S_OK, session->AddHandshakeUse());
  CQKPtr<CWatchedEnter> enter = Enter();
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(41) == 1; }));
  // With the session not ready, RequestRecord returns S_OK on each tick and leaves the request
  // armed, so thirty ticks neither fail nor send anything.
  for (int i = 0; i < 30; ++i) TheBody()->OnTick();
  EXPECT_FALSE(enter->FinishedFlag());
  EXPECT_TRUE(enter->RecordArmed());
  EXPECT_EQ(PLAYCHANNEL_ENTERING, owner->state);
  EXPECT_EQ(0u, server->SeenCount(kEnterChannelCode));
  EXPECT_TRUE(enter->failures.empty());
}

// A handshake that times out is a failed one: the session turns ready with
// a failure, and entering ends.
TEST_F(EnterChannel, TimedOutHandshakeEndsEntering) {
  ThawAtEnd thaw;
  server->SetScript(41, Script{Reply::kNone});
  ASSERT_EQ(S_OK, session->AddHandshakeUse());
  CQKPtr<CWatchedEnter> enter = Enter();
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(41) == 1; }));
  // Frozen after the server has seen the request, because the transport needs a running clock to
  // deliver it.
  clock::Freeze();
  // One second past the time-out, so the handshake has surely expired at the next look.
  clock::Advance(static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get()) + 1000);
  for (int i = 0; i < 5 && !enter->FinishedFlag(); ++i) TheBody()->OnTick();
  ASSERT_TRUE(enter->FinishedFlag());
  EXPECT_EQ((std::vector<HRESULT>{E_FAIL}), enter->failures);
  EXPECT_EQ(PLAYCHANNEL_FAILED, owner->state);
  EXPECT_EQ(0u, server->SeenCount(kEnterChannelCode));
  // The failure came out of RequestRecord, before the cause is changed to an unusable answer.
  EXPECT_EQ((std::vector<uint32_t>{PLAYERR_SERVER_UNREACHABLE}), owner->failureCodes);
}

TEST_F(EnterChannel, WithoutHandshakeUseTheSessionCannotTellAndEnteringFails) {
  CQKPtr<CWatchedEnter> enter = Enter();
  // No handshake use was added, so IsSessionReady returns an error at once and a single tick ends
  // the phase.
  TheBody()->OnTick();
  EXPECT_TRUE(enter->FinishedFlag());
  EXPECT_EQ((std::vector<HRESULT>{E_UNEXPECTED}), enter->failures);
  EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_ENTERING, PLAYCHANNEL_FAILED}), owner->states);
}

TEST_F(EnterChannel, AbandonedWhileAskingAbortsTheRequest) {
  // The server keeps this answer back until ReleaseHeld, so the request is still in flight when
  // the phase is finished.
  server->SetScript(kEnterChannelCode, Script{Reply::kHeld});
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CWatchedEnter> enter = Enter();
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(kEnterChannelCode) == 1; }));
  ASSERT_TRUE(enter->HasRecordTask());
  ASSERT_EQ(S_OK, enter->Finish(false));
  // Finishing went through DropTasks, which empties the member as well as aborting the task.
  EXPECT_FALSE(enter->HasRecordTask());
  EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_ENTERING, PLAYCHANNEL_FAILED}), owner->states);
  EXPECT_EQ(0, owner->starts);
  EXPECT_FALSE(HasNext(enter.Get()));

  // The late answer changes nothing.
  ASSERT_EQ(1u, server->ReleaseHeld());
  // Gives the released answer time to arrive; a phase that still listened would store the record
  // and ask for peers.
  for (int i = 0; i < 20; ++i) TheBody()->OnTick();
  EXPECT_EQ(0, owner->recordsStored);
  EXPECT_EQ(0u, server->SeenCount(kGetPeersCode));
  EXPECT_EQ(PLAYCHANNEL_FAILED, owner->state);
}

// A play channel stopped while it enters finishes the phase with success:
// without the status stored it has not entered, so it neither starts the
// media pieces nor leaves an in-channel phase behind.
TEST_F(EnterChannel, FinishedWellBeforeTheStatusDoesNotEnter) {
  server->SetScript(kGetChannelNowStatusCode, Script{Reply::kHeld});
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CWatchedEnter> enter = Enter();
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(kGetChannelNowStatusCode) == 1; }));
  // Success is claimed from outside while m_entered is still false, and OnFinish and HasNext both
  // require the two together.
  ASSERT_EQ(S_OK, enter->Finish(true));
  EXPECT_FALSE(enter->HasStatusTask());
  EXPECT_EQ(0, owner->starts);
  EXPECT_EQ(PLAYCHANNEL_FAILED, owner->state);
  EXPECT_FALSE(HasNext(enter.Get()));
  CQKPtr<IPhase> next;
  // MakeNext checks the same two flags itself, so asking for a successor without calling HasNext
  // first is refused as well.
  EXPECT_EQ(E_UNEXPECTED, enter->CreateNextPhase(next.Put()));
  server->ReleaseHeld();
}

// One row of the table: which answer is spoiled, how, and what the phase must return and report. A
// header that echoes another play channel or session gives E_ABORT; a non-zero result or a cut-off
// body gives E_FAIL.
struct RefusedCase {
  uint16_t code;
  Reply reply;
  HRESULT failure;
  // The default serves every row but the first: a non-zero result in the record's answer is the
  // one refusal with a cause of its own.
  uint32_t cause = PLAYERR_SERVER_ANSWER;
};

TEST_F(EnterChannel, RefusedAnswersEndEntering) {
  const RefusedCase cases[] = {
      {kEnterChannelCode, Reply::kNonZeroResult, E_FAIL, PLAYERR_CHANNEL_NOT_FOUND},
      {kEnterChannelCode, Reply::kForeignEcho, E_ABORT},
      {kEnterChannelCode, Reply::kForeignSession, E_ABORT},  {kEnterChannelCode, Reply::kTruncated, E_FAIL},
      {kGetPeersCode, Reply::kNonZeroResult, E_FAIL},        {kGetPeersCode, Reply::kForeignEcho, E_ABORT},
      {kGetPeersCode, Reply::kTruncated, E_FAIL},            {kGetChannelNowStatusCode, Reply::kNonZeroResult, E_FAIL},
      {kGetChannelNowStatusCode, Reply::kForeignSession, E_ABORT}, {kGetChannelNowStatusCode, Reply::kTruncated, E_FAIL},
  };
  ASSERT_EQ(S_OK, Handshake());
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " reply " << static_cast<int>(c.reply));
    // All three scripts go back to the default first, so the refusal of the row before does not
    // stop this entry early.
    server->SetScript(kEnterChannelCode, Script{});
    server->SetScript(kGetPeersCode, Script{});
    server->SetScript(kGetChannelNowStatusCode, Script{});
    server->SetScript(c.code, Script{c.reply, 7});
    // The rows share one owner and one handshake, so what the last entry recorded has to be
    // cleared. The stored records are not counted, since the peers and status rows fail after the
    // record was stored.
    owner->states.clear();
    owner->starts = 0;
    owner->blocksStored = 0;
    owner->failureCodes.clear();
    CQKPtr<CWatchedEnter> enter = Enter();
    ASSERT_TRUE(UntilFinished(enter.Get()));
    // Exactly one failure: the phase is finished by it and does not fail again on a later tick.
    EXPECT_EQ((std::vector<HRESULT>{c.failure}), enter->failures);
    EXPECT_EQ((std::vector<uint32_t>{c.cause}), owner->failureCodes);
    EXPECT_FALSE(enter->SuccessFlag());
    EXPECT_EQ((std::vector<int32_t>{PLAYCHANNEL_ENTERING, PLAYCHANNEL_FAILED}), owner->states);
    EXPECT_EQ(0, owner->starts);
    EXPECT_EQ(0, owner->blocksStored);
    EXPECT_FALSE(HasNext(enter.Get()));
  }
}

// Each request times out on its own time-out, read on the test clock: the
// record and the status after RequestTimeout_WithRelaxComm, the peers after
// RequestTimeout_LongTime.
TEST_F(EnterChannel, UnansweredRequestsTimeOutOnTheTestClock) {
  ThawAtEnd thaw;
  struct Case {
    uint16_t code;
    uint32_t timeout;
  };
  const Case cases[] = {
      {kEnterChannelCode, static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get())},
      {kGetPeersCode, static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get())},
      {kGetChannelNowStatusCode, static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get())},
  };
  ASSERT_EQ(S_OK, Handshake());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    clock::Thaw();  // the transport's answers need a running clock
    server->SetScript(kEnterChannelCode, Script{});
    server->SetScript(kGetPeersCode, Script{});
    server->SetScript(kGetChannelNowStatusCode, Script{});
    server->SetScript(c.code, Script{Reply::kNone});
    // Waiting for one more than the count so far keeps the wait right even if an earlier row has
    // sent the same code.
    const size_t before = server->SeenCount(c.code);
    CQKPtr<CWatchedEnter> enter = Enter();
    ASSERT_TRUE(TickUntil([&] { return server->SeenCount(c.code) == before + 1; }));
    clock::Freeze();
    // Stops 2000 ms short of the time-out; the margin allows for time that passed between the send
    // and the freeze. The time-out has to be above 2000, or the unsigned difference would wrap.
    clock::Advance(c.timeout - 2000);
    for (int i = 0; i < 5; ++i) TheBody()->OnTick();
    EXPECT_FALSE(enter->FinishedFlag());
    // Together the two steps come to the time-out plus 1000 ms, so the request has to expire now
    // and could not have before.
    clock::Advance(3000);
    for (int i = 0; i < 5 && !enter->FinishedFlag(); ++i) TheBody()->OnTick();
    ASSERT_TRUE(enter->FinishedFlag());
    EXPECT_EQ((std::vector<HRESULT>{E_FAIL}), enter->failures);
    EXPECT_EQ(PLAYCHANNEL_FAILED, owner->state);
  }
}

TEST_F(EnterChannel, ChannelWithoutServerEndPointFails) {
  ASSERT_EQ(S_OK, Handshake());
  // Taken away after the handshake, so the session is still ready and the failure comes from
  // fetching the server communication for the record request.
  info->SetEndPoint(&kNullModeEndPoint);
  CQKPtr<CWatchedEnter> enter = Enter();
  TheBody()->OnTick();
  ASSERT_TRUE(enter->FinishedFlag());
  EXPECT_EQ((std::vector<HRESULT>{E_UNEXPECTED}), enter->failures);
  EXPECT_EQ(PLAYCHANNEL_FAILED, owner->state);
  EXPECT_EQ(0u, server->SeenCount(kEnterChannelCode));
}

TEST_F(EnterChannel, PeersWithoutCommunicationOwnerFail) {
  // The record and the peers are still answered; the entry fails when the listed peers are to be
  // added, which is before the status request would go out.
  owner->manager = nullptr;
  ASSERT_EQ(S_OK, Handshake());
  CQKPtr<CWatchedEnter> enter = Enter();
  ASSERT_TRUE(UntilFinished(enter.Get()));
  EXPECT_EQ((std::vector<HRESULT>{E_UNEXPECTED}), enter->failures);
  EXPECT_EQ(0u, server->SeenCount(kGetChannelNowStatusCode));
}

}  // namespace
}  // namespace entertest
