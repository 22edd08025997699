// Station and channel sessions over a fake connection: one handshake per
// use period, readiness, the stored answer and the core's session values,
// the handshake interval on the test clock, failures, and binding.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/iphlp/testhooks.h"
#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/core/heartbeat/tests/fakebody.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/core/session/serversession.h"
#include "stravon/info/channelinformation.h"
#include "stravon/info/stationinformation.h"
#include "testing/fakes/idlecenter.h"

namespace hooks = platform::iphlp::testhooks;
namespace testclock = platform::testclock;
using nettest::Bytes;

namespace {

class CTargetComm : public nettest::CFakeComm {
 public:
  HRESULT GetTargetEndPoint(IpEndPoint* out) override {
    *out = IpEndPoint{0x0A01FF01u, 9000};
    return S_OK;
  }
};

// The one fake connection of these tests. The static is built on first use, and each setup puts a
// new object in it, so requests counted in one test do not carry over to the next.
CQKPtr<CTargetComm>& TheComm() {
  static CQKPtr<CTargetComm> comm;
  return comm;
}
// Counts the calls of MakeComm. Zero after a tick means that the session did not even ask for a
// connection.
int g_commsMade = 0;

// Ignores the center, the number and the end point and hands out the shared fake. Detach passes
// the temporary pointer's reference on to the caller, so the temporary does not release it on
// return.
HRESULT MakeComm(ICommunicationCenter*, int32_t, const IpEndPoint&, IComm** out) {
  ++g_commsMade;
  *out = CQKPtr<IComm>(TheComm().Get()).Detach();
  return S_OK;
}

// A communication center that is never asked for anything: the test's
// connection maker stands in for it.
using testfakes::CIdleCenter;

// Uses EXPECT checks because the ASSERT macros return without a value and so cannot stand in a
// function that returns bytes.
Bytes Write(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(S_OK, MakeBufferBuilder(b.Put()));
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

// Reads a sent request back into a record. A failed ASSERT leaves only this helper, so the calling
// test goes on and its own checks then see a record that was not filled.
template <class Record>
void ReadBody(IMessage* msg, Record* record) {
  CQKPtr<IBufferBuilder> b;
  ASSERT_EQ(S_OK, msg->GetBufferBuilder(b.Put()));
  ASSERT_TRUE(record->ReadFrom(b->GetData(), b->GetSize()));
}

// Gives each test a bound channel session on a frozen clock. Nothing runs by itself: a test adds a
// use, calls OnTick to send, answers through the fake connection and calls OnTick again before it
// looks at the outcome.
class ServerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks::SetAddressTable({{0x0A010203u, 0xFFFF0000u, 2}});
    testclock::Freeze();
    TheComm() = CreatePooled<CTargetComm>();
    g_commsMade = 0;
    // The fake connection maker goes in before any tick, as the first handshake asks for a
    // connection.
    SetNetLinks(nettest::MakeFakeConnecter().Get(), &MakeComm);
    body = CreatePooled<hbtest::CFakeBody>();
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, global->Build(body.Get(), CreatePooled<CIdleCenter>().Get()));
    ASSERT_EQ(S_OK, CreateChannelInformation(channelInfo.Put()));
    const ModeEndPoint server{EPM_TCP, 0x0A01FF01u, 9000};
    channelInfo->SetEndPoint(&server);
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), channelInfo.Get()));
    ASSERT_EQ(S_OK, CreateChannelSession(&session));
    ASSERT_EQ(S_OK, session->Attach(channel.Get()));
  }
  // Closes in the reverse order of the setup. The pointers are tested first because googletest
  // runs TearDown even after a fatal failure in SetUp, when some of them may still be empty.
  void TearDown() override {
    if (session) session->Close();
    session = nullptr;
    if (channel) channel->Close();
    if (global) global->Teardown();
    SetNetLinks(nullptr, nullptr);
    TheComm() = nullptr;
    // The parameter block is module-wide, so an interval of 60000 set by one test would make the
    // next one repeat its handshakes.
    g_kernParameters.ProtocolInterval_Handshake = -1;
    testclock::Thaw();
    hooks::Reset();
  }

  // A good channel-handshake answer for the channel core.
  Bytes GoodAnswer(const wchar_t* sessionText = L"S-1", uint32_t sessionNumber = 5, uint32_t result = 0,
                   bool ownRequester = true) {
    // The defaults make an answer that the session accepts. A test spoils it in one place, by a
    // non-zero result or by a requester id that is not the channel's own.
    CChannelHandshakeResponse answer;
    answer.RequesterId.Set(ownRequester ? channel->Id() : GUID{1, 2, 3, {4}});
    answer.Result.Set(result);
    answer.EntityValue.Set(77);
    answer.ObservedAddress.Address.Set(0x0A010203u);
    // These two are the answer's own session members. The echoes of the same name in the response
    // header are left unset.
    answer.SessionText.SetText(sessionText);
    answer.SessionNumber.Set(sessionNumber);
    answer.HeartbeatEndPoint.Set(ModeEndPoint{EPM_UDP, 0x0A01FF01u, 9001});
    answer.HeartbeatInterval.Set(30000);
    const uint32_t quiet[] = {2};
    answer.QuietServiceTypes.Value().Assign(quiet, 1);
    return Write(answer);
  }

  size_t SentCount() { return TheComm()->Sent().size(); }
  // Answers the newest request by its sequence number. The tests tick the session once more before
  // they expect the answer to show in its state.
  void AnswerLast(const Bytes& body, uint16_t code = kChannelHandshakeCode) {
    ASSERT_FALSE(TheComm()->Sent().empty());
    TheComm()->Answer(TheComm()->Sent().back(), code, body);
  }
  HRESULT Ready(bool* ready) { return session->IsReady(ready); }

  // TearDown empties only the session pointer. The others are released after it in reverse order
  // of declaration, so the channel core goes before the global core and the body goes last.
  CQKPtr<hbtest::CFakeBody> body;
  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> channelInfo;
  CQKPtr<CChannelCore> channel;
  CQKPtr<CChannelSession> session;
};

// The attach in SetUp has already registered one piece. Attaching to the same core again gives
// S_FALSE and adds no second piece, and a second Close likewise gives S_FALSE.
TEST_F(ServerSession, BoundSessionIsASlowPiece) {
  ASSERT_EQ(1u, body->pieces.size());
  EXPECT_EQ(TIMEPIECE_SLOW, body->lastClass);
  EXPECT_EQ(S_FALSE, session->Attach(channel.Get()));
  EXPECT_EQ(1u, body->pieces.size());
  EXPECT_EQ(S_OK, session->Close());
  EXPECT_TRUE(body->pieces.empty());
  EXPECT_EQ(S_FALSE, session->Close());
  EXPECT_FALSE(session->IsBound());
}

TEST_F(ServerSession, AttachFailuresAndRebinding) {
  CQKPtr<CChannelSession> other;
  ASSERT_EQ(S_OK, CreateChannelSession(&other));
  EXPECT_EQ(E_UNEXPECTED, other->Attach(nullptr));
  // The body now refuses the new piece. Attach must hand that error on and leave the session
  // unbound; the result is put back before the rebinding below needs it.
  body->addResult = E_FAIL;
  EXPECT_EQ(E_FAIL, other->Attach(channel.Get()));
  EXPECT_FALSE(other->IsBound());
  body->addResult = S_OK;

  // Bound to a second core, the session leaves the first one's uses behind.
  auto second = CreatePooled<CChannelCore>();
  ASSERT_EQ(S_OK, second->Init(global.Get(), channelInfo.Get()));
  session->AddHandshakeUse();
  ASSERT_EQ(S_OK, session->Attach(second.Get()));
  EXPECT_EQ(0u, session->HandshakeUseCount());
  // Still one piece, because the old registration was removed (one remove) when the new one was
  // added.
  EXPECT_EQ(1u, body->pieces.size());
  EXPECT_EQ(1, body->removes);
  session->Close();
  // TearDown knows only the first channel core, so the second is closed here, after the session
  // bound to it.
  second->Close();
}

// Follows one use period from start to end. IsReady moves from E_UNEXPECTED (no use) through
// S_FALSE (request in flight) to S_OK (good answer), and the last release takes it back to the
// start.
TEST_F(ServerSession, OneHandshakePerUsePeriod) {
  bool ready = true;
  EXPECT_EQ(E_UNEXPECTED, Ready(&ready));
  EXPECT_FALSE(ready);
  session->OnTick();
  EXPECT_EQ(0u, SentCount());  // no use, no handshake

  session->AddHandshakeUse();
  session->OnTick();
  ASSERT_EQ(1u, SentCount());
  EXPECT_EQ(S_FALSE, Ready(&ready));
  EXPECT_FALSE(ready);

  // The first request carries no session and the addresses record.
  CChannelHandshakeRequest request;
  ReadBody(TheComm()->LastRequest().Get(), &request);
  EXPECT_STREQ(L"", request.SessionText.GetText());
  EXPECT_EQ(0u, request.SessionNumber.Get());
  EXPECT_EQ(0x0A010203u, request.LocalAddresses.ChosenAddress.Get());
  uint16_t code = 0;
  TheComm()->LastRequest()->GetCode(&code);
  EXPECT_EQ(kChannelHandshakeCode, code);

  AnswerLast(GoodAnswer());
  session->OnTick();
  EXPECT_EQ(S_OK, Ready(&ready));
  EXPECT_TRUE(ready);
  // The core takes over the session text and number from the answer; later requests read them from
  // there.
  EXPECT_EQ(L"S-1", channel->GetSessionText());
  EXPECT_EQ(5u, channel->GetSessionNumber());

  CChannelHandshakeResponse copy;
  ASSERT_EQ(S_OK, session->CopyHandshake(&copy));
  EXPECT_EQ(77u, copy.EntityValue.Get());
  EXPECT_EQ(0x0A010203u, copy.ObservedAddress.Address.Get());
  EXPECT_EQ((ModeEndPoint{EPM_UDP, 0x0A01FF01u, 9001}), copy.HeartbeatEndPoint.Get());
  EXPECT_EQ(30000u, copy.HeartbeatInterval.Get());
  ASSERT_EQ(1u, copy.QuietServiceTypes.Value().Size());

  // With the interval off, nothing more while the use is held.
  for (int i = 0; i < 5; ++i) {
    testclock::Advance(100000);
    session->OnTick();
  }
  EXPECT_EQ(1u, SentCount());

  // A second use shares the period; the last release forgets the answer.
  session->AddHandshakeUse();
  // Two uses are held here, so the first release keeps the answer and the second drops it. A third
  // has nothing to release and gives E_UNEXPECTED without taking the count below zero.
  EXPECT_EQ(S_OK, session->ReleaseHandshakeUse());
  EXPECT_EQ(S_OK, session->ReleaseHandshakeUse());
  EXPECT_EQ(E_UNEXPECTED, session->ReleaseHandshakeUse());
  EXPECT_EQ(0u, session->HandshakeUseCount());
  EXPECT_EQ(E_UNEXPECTED, session->CopyHandshake(&copy));
  EXPECT_EQ(L"", channel->GetSessionText());

  // A new period sends its own handshake. Two ticks add just one request, since the first is still
  // unanswered at the second tick: 1 + 1 = 2.
  session->AddHandshakeUse();
  session->OnTick();
  session->OnTick();
  EXPECT_EQ(2u, SentCount());
}

TEST_F(ServerSession, RepeatedHandshakeCarriesTheStoredSession) {
  g_kernParameters.ProtocolInterval_Handshake = 60000;
  session->AddHandshakeUse();
  session->OnTick();
  AnswerLast(GoodAnswer(L"first", 9));
  session->OnTick();
  // Tests the edge of the interval: at 59999 after the good answer nothing is sent, and one step
  // later, at exactly 60000, the handshake is due.
  testclock::Advance(59999);
  session->OnTick();
  EXPECT_EQ(1u, SentCount());
  testclock::Advance(1);
  session->OnTick();
  ASSERT_EQ(2u, SentCount());
  CChannelHandshakeRequest request;
  ReadBody(TheComm()->LastRequest().Get(), &request);
  EXPECT_STREQ(L"first", request.SessionText.GetText());
  EXPECT_EQ(9u, request.SessionNumber.Get());
  // Still ready with the old answer while the new one is in flight; any
  // session echo is accepted.
  bool ready = false;
  EXPECT_EQ(S_OK, Ready(&ready));
  AnswerLast(GoodAnswer(L"second", 10));
  session->OnTick();
  EXPECT_EQ(L"second", channel->GetSessionText());
}

// Each kind of failure must end in the same state: ready, but with E_FAIL, and with no session
// values in the core.
TEST_F(ServerSession, FailedHandshakes) {
  struct Case {
    const char* why;
    int kind;  // 0 Result 1, 1 foreign requester, 2 time-out, 3 refused, 4 unreadable
  } cases[] = {{"non-zero Result", 0}, {"foreign requester", 1}, {"timed out", 2}, {"refused", 3},
               {"unreadable", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    session->AddHandshakeUse();
    session->OnTick();
    // The sequence is taken right after the sending tick, as the time-out and the refusal name the
    // request by it.
    const uint32_t sequence = TheComm()->Sent().back();
    if (c.kind == 0) AnswerLast(GoodAnswer(L"x", 1, 1));
    if (c.kind == 1) AnswerLast(GoodAnswer(L"x", 1, 0, false));
    if (c.kind == 2) TheComm()->Timeout(sequence);
    if (c.kind == 3) TheComm()->Reject(sequence, -1);
    if (c.kind == 4) AnswerLast(Bytes{0x03, 0x00, 0x00, 0x00});
    session->OnTick();
    bool ready = false;
    // A failed handshake counts as finished, so ready is true and a waiting caller can stop; the
    // result code alone tells it from success.
    EXPECT_EQ(E_FAIL, Ready(&ready));
    EXPECT_TRUE(ready);
    CChannelHandshakeResponse copy;
    // The copy fails too, yet the caller's record holds the defaults: no heartbeat end point and
    // an interval of 0xFFFFFFFF.
    EXPECT_EQ(E_FAIL, session->CopyHandshake(&copy));
    EXPECT_EQ(0xFFFFFFFFu, copy.HeartbeatInterval.Get());
    EXPECT_EQ(kNullModeEndPoint, copy.HeartbeatEndPoint.Get());
    EXPECT_EQ(L"", channel->GetSessionText());
    // Ends the period. With the interval off a failure is not tried again under the same use, so
    // the next case needs a new one to send.
    session->ReleaseHandshakeUse();
  }
}

TEST_F(ServerSession, FailedAnswerIsRetriedWhenAnIntervalIsSet) {
  g_kernParameters.ProtocolInterval_Handshake = 60000;
  session->AddHandshakeUse();
  session->OnTick();
  AnswerLast(GoodAnswer(L"x", 1, 1));
  session->OnTick();
  session->OnTick();  // the tick of the last good answer is still 0: due at once
  EXPECT_EQ(2u, SentCount());
}

TEST_F(ServerSession, NoServerEndPointNeverSends) {
  // The end point is taken away after Init and Attach, and the session still notices, so it must
  // not be captured at either of them.
  channelInfo->SetEndPoint(&kNullModeEndPoint);
  session->AddHandshakeUse();
  session->OnTick();
  EXPECT_EQ(0, g_commsMade);
  bool ready = false;
  EXPECT_EQ(E_FAIL, Ready(&ready));
  EXPECT_TRUE(ready);
}

// Nobody waits for the answer once the last use is gone, so the release drops the task and the
// connection no longer lists the request as pending.
TEST_F(ServerSession, LastUseAbortsTheHandshakeInFlight) {
  session->AddHandshakeUse();
  session->OnTick();
  ASSERT_TRUE(session->HasHandshakeTask());
  const uint32_t sequence = TheComm()->Sent().back();
  EXPECT_EQ(S_OK, session->ReleaseHandshakeUse());
  EXPECT_FALSE(session->HasHandshakeTask());
  EXPECT_FALSE(TheComm()->IsPending(sequence));
}

// No handshake use is held here, so the one request sent is the query. The two kinds of use are
// counted apart, and a release too many gives E_UNEXPECTED as it does for handshakes.
TEST_F(ServerSession, DirtyIdQueryUnderItsOwnUse) {
  session->AddDirtyIdUse();
  session->OnTick();
  ASSERT_EQ(1u, SentCount());
  uint16_t code = 0;
  TheComm()->LastRequest()->GetCode(&code);
  EXPECT_EQ(kChannelQueryDirtyIdsCode, code);
  EXPECT_EQ(S_OK, session->ReleaseDirtyIdUse());
  EXPECT_EQ(E_UNEXPECTED, session->ReleaseDirtyIdUse());
}

// Close is called with a use still held. It must drop the use, the stored answer and the tick of
// that answer together, or a rebound session would start with old state.
TEST_F(ServerSession, CloseForgetsEverything) {
  session->AddHandshakeUse();
  session->OnTick();
  AnswerLast(GoodAnswer());
  session->OnTick();
  EXPECT_EQ(S_OK, session->Close());
  EXPECT_EQ(0u, session->HandshakeUseCount());
  EXPECT_EQ(0u, session->HandshakeTick());
  CChannelHandshakeResponse copy;
  EXPECT_EQ(E_UNEXPECTED, session->CopyHandshake(&copy));
  // Bound again, it starts afresh.
  ASSERT_EQ(S_OK, session->Attach(channel.Get()));
  session->AddHandshakeUse();
  session->OnTick();
  // The fake connection is the same before and after the rebinding, so this counts one handshake
  // from each period.
  EXPECT_EQ(2u, SentCount());
}

// Without a good answer the function says true, which covers a null session, a session not yet
// answered and a failed handshake. It says false only where the observed address is loopback or
// one of the node's own.
TEST_F(ServerSession, BehindNatUnlessTheServerSeesALocalAddress) {
  EXPECT_TRUE(IsBehindNat(nullptr));
  EXPECT_TRUE(IsBehindNat(session.Get()));  // no answer yet
  struct Case {
    uint32_t observed;
    uint32_t result;
    bool behind;
  } cases[] = {
      {0x7F000001u, 0, false},  // loopback
      {0x0A010203u, 0, false},  // an interface address
      {0x08080808u, 0, true},   // anybody else's
      {0x0A010203u, 1, true},   // a failed handshake
  };
  // The release at the end of each round forgets the answer, so each case is judged by its own
  // handshake alone.
  for (const Case& c : cases) {
    session->AddHandshakeUse();
    session->OnTick();
    CChannelHandshakeResponse answer;
    answer.RequesterId.Set(channel->Id());
    answer.Result.Set(c.result);
    answer.ObservedAddress.Address.Set(c.observed);
    AnswerLast(Write(answer));
    session->OnTick();
    EXPECT_EQ(c.behind, IsBehindNat(session.Get())) << std::hex << c.observed;
    session->ReleaseHandshakeUse();
  }
}

// The same exchange for a station, whose request and answer carry code 21. It stands outside the
// fixture because that one builds a channel, so it sets up the network fakes itself.
TEST(StationSession, HandshakeOfCode21) {
  hooks::SetAddressTable({{0x0A010203u, 0xFFFF0000u, 2}});
  TheComm() = CreatePooled<CTargetComm>();
  SetNetLinks(nettest::MakeFakeConnecter().Get(), &MakeComm);
  auto body = CreatePooled<hbtest::CFakeBody>();
  auto global = CreatePooled<CGlobalCore>();
  ASSERT_EQ(S_OK, global->Build(body.Get(), CreatePooled<CIdleCenter>().Get()));
  CQKPtr<IStationInformation> info;
  ASSERT_EQ(S_OK, CreateStationInformation(info.Put()));
  const ModeEndPoint server{EPM_TCP, 0x0A01FF01u, 9000};
  info->SetEndPoint(&server);
  auto station = CreatePooled<CStationCore>();
  ASSERT_EQ(S_OK, station->Init(global.Get(), info.Get()));
  CQKPtr<CStationSession> session;
  ASSERT_EQ(S_OK, CreateStationSession(&session));
  ASSERT_EQ(S_OK, session->Attach(station.Get()));
  session->AddHandshakeUse();
  session->OnTick();
  ASSERT_EQ(1u, TheComm()->Sent().size());
  uint16_t code = 0;
  TheComm()->LastRequest()->GetCode(&code);
  EXPECT_EQ(kStationHandshakeCode, code);

  CStationHandshakeResponse answer;
  answer.RequesterId.Set(station->Id());
  answer.Result.Set(0);
  answer.SessionText.SetText(L"st");
  answer.SessionNumber.Set(3);
  TheComm()->Answer(TheComm()->Sent().back(), kStationHandshakeCode, Write(answer));
  session->OnTick();
  bool ready = false;
  EXPECT_EQ(S_OK, session->IsReady(&ready));
  EXPECT_EQ(L"st", station->GetSessionText());
  EXPECT_EQ(3u, station->GetSessionNumber());

  // Session, core, global core and then the hooks: the same order as in the fixture's TearDown.
  session->Close();
  station->Close();
  global->Teardown();
  SetNetLinks(nullptr, nullptr);
  TheComm() = nullptr;
  hooks::Reset();
}

}  // namespace
