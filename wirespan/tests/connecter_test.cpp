// The connecter over the shared engine: start rules, listeners by port,
// replies, timers across Stop and Start, a loopback round trip, connects
// that fail, and an engine torn down and started again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/net/testhooks.h"
#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "wirespan/connecter.h"
#include "wirespan/engine.h"
#include "wirespan/opcontext.h"
#include "wirespan/tests/echosink.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/recordingsinks.h"
#include "wirespan/tests/sockfixture.h"
#include "wirespan/tests/wire.h"

using recsink::CEventSink;
using recsink::CResponseSink;
using recsink::Journal;
using socktest::Loopback;
using socktest::WaitUntil;

namespace {

// Each test runs its connecters on the one engine instance, which outlives the test, so TearDown
// must bring that engine back to nothing. Otherwise the next test would start with the workers and
// sockets of this one.
class Connecter : public ::testing::Test {
 protected:
  void TearDown() override {
    // The connecters go before the engine they run on. Once the engine has stopped, no operation
    // context, pending operation or open handle may be left, so a leak in a test fails here even
    // when its own checks passed.
    connecters.clear();
    CEngine::Instance().Stop();
    EXPECT_EQ(0u, COpContext::LiveCount());
    EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
    EXPECT_EQ(0u, zepnet::test::OpenHandleCount());
  }
  CQKPtr<CConnecter> Make() {
    // The fixture holds a reference of its own, so a connecter lives until the list is cleared,
    // even after the test's local pointer has gone.
    connecters.push_back(CreatePooled<CConnecter>());
    return connecters.back();
  }
  // Waits until every sock of the engine is back with its manager.
  bool Settled() {
    // Socks come back from worker threads some time after a close, hence the wait. An engine
    // without a sock manager counts as settled.
    return WaitUntil([] {
      auto m = CEngine::Instance().GetManagers();
      return !m.socks || m.socks->GetFreeCount() == m.socks->GetRegisteredCount();
    });
  }
  std::vector<CQKPtr<CConnecter>> connecters;
  // Takes the client side's events. Tests with a server give it a journal of its own, so a count
  // such as one "detached 0" speaks for one side only.
  Journal journal;
};

// Sends one request and waits for its end.
std::string RoundTrip(IConnecter* connecter, IComm* comm, Journal* journal, const std::string& body) {
  CQKPtr<IMessage> m;
  connecter->CreateMessage(m.Put());
  m->SetCode(45);
  CQKPtr<IBufferBuilder> b;
  m->GetBufferBuilder(b.Put());
  b->Append(body.data(), static_cast<uint32_t>(body.size()));
  m->Finalize();
  uint32_t seq = 0;
  // The sequence is read from the finalized message because it names the journal line to look for,
  // "response " and the number.
  m->GetSequence(&seq);
  auto sink = CreatePooled<CResponseSink>(journal);
  std::atomic<bool> done{false};
  // This runs for a rejection, time-out or abort as well as for a response, so done says only that
  // the request has ended. The journal then tells how, which needs the sink to write its line
  // before it calls this.
  sink->then = [&](const char*, uint32_t) { done.store(true); };
  if (FAILED(comm->SendRequest(m.Get(), sink.Get(), 5000))) return "send failed";
  if (!WaitUntil([&] { return done.load(); })) return "no answer";
  return journal->Count("response " + std::to_string(seq)) == 1 ? "ok" : "ended otherwise";
}

}  // namespace

TEST_F(Connecter, StartRules) {
  auto a = Make();
  auto b = Make();
  auto c = Make();
  EXPECT_EQ(E_UNEXPECTED, a->SetTickSink(nullptr, 0xFFFFFFFFu));  // nothing started
  EXPECT_EQ(E_INVALIDARG, a->Start(0));
  EXPECT_EQ(S_OK, a->Start(1));
  EXPECT_EQ(S_OK, a->Start(1));  // already
  EXPECT_EQ(S_OK, b->Start(1));  // the same engine
  // The engine already runs with one worker, so asking for two is refused with -1. The refusal
  // leaves c unstarted and the worker count as it was.
  EXPECT_EQ(-1, c->Start(2));
  EXPECT_FALSE(c->IsStarted());
  EXPECT_EQ(1, CEngine::Instance().WorkerCount());
  EXPECT_EQ(S_OK, a->SetTickSink(nullptr, 0xFFFFFFFFu));
  // The first string may have at most 255 characters: 256 fail and 255 pass. The second may be
  // empty or null.
  EXPECT_EQ(E_FAIL, a->SetSockSettings(0, IpEndPoint{}, std::wstring(256, L'x').c_str(), L""));
  EXPECT_EQ(S_OK, a->SetSockSettings(0, IpEndPoint{}, std::wstring(255, L'x').c_str(), nullptr));
}

TEST_F(Connecter, ListenersByPort) {
  auto a = Make();
  ASSERT_EQ(S_OK, a->Start(1));
  IpEndPoint p1{}, p2{}, p3{};
  // Port 0 lets the system choose a free port, and the listener reports the chosen one through the
  // third argument. The later calls need that number, since listeners are found by port.
  ASSERT_EQ(S_OK, a->Listen(Loopback(0), nullptr, &p1, 1, 1));
  ASSERT_EQ(S_OK, a->Listen(Loopback(0), nullptr, &p2, 1, 1));
  EXPECT_NE(0, p1.port);
  EXPECT_NE(p1.port, p2.port);
  EXPECT_EQ(E_FAIL, a->Listen(p1, nullptr, &p3, 1, 1));
  EXPECT_EQ(S_FALSE, a->StopListen(Loopback(1)));
  EXPECT_EQ(S_OK, a->StopListen(p1));
  EXPECT_EQ(S_FALSE, a->StopListen(p1));
  // Only the listener on p2 is left. The failed second Listen on p1 added none.
  EXPECT_EQ(1u, a->ListenerCount());
  // The freed port can be listened on again, and is reported as given.
  ASSERT_EQ(S_OK, a->Listen(p1, nullptr, &p3, 1, 1));
  EXPECT_EQ(p1, p3);
  EXPECT_EQ(S_OK, a->Stop());
  EXPECT_EQ(0u, a->ListenerCount());
}

TEST_F(Connecter, CreateReplyCopiesTheRequestsHeader) {
  auto a = Make();
  ASSERT_EQ(S_OK, a->Start(1));
  CQKPtr<IMessage> request, reply;
  ASSERT_EQ(S_OK, a->CreateMessage(request.Put()));
  request->SetCode(63);
  request->SetKind(MESSAGE_KIND_DATA);
  // A status other than zero shows that the reply does not inherit it, while code, version,
  // sequence and send tick do carry over.
  request->SetStatus(2);
  request->SetVersion(3, 2);
  request->Finalize();
  // Written straight into the finalized header, so that the test knows which number the reply must
  // carry.
  msghdr::Put<uint32_t>(request->GetRawData(), MSGHDR_AT(sequence), 7);
  uint32_t sendTick = 0;
  request->GetSendTick(&sendTick);
  ASSERT_EQ(S_OK, a->CreateReply(request.Get(), reply.Put()));
  uint32_t seq = 0, tick = 0;
  uint16_t code = 0, version = 0, minVersion = 0;
  // The starting values 9 and -1 differ from the expected zeros, so a getter that wrote nothing
  // would fail the checks.
  uint8_t status = 9;
  int32_t kind = -1;
  reply->GetSequence(&seq);
  reply->GetSendTick(&tick);
  reply->GetCode(&code);
  reply->GetStatus(&status);
  reply->GetKind(&kind);
  reply->GetVersion(&version, &minVersion);
  EXPECT_EQ(7u, seq);
  EXPECT_EQ(sendTick, tick);
  EXPECT_EQ(63, code);
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, kind);
  EXPECT_TRUE(reply->IsReply());
  EXPECT_EQ(3, version);
  // Finalizing keeps the request's sequence.
  reply->Finalize();
  reply->GetSequence(&seq);
  EXPECT_EQ(7u, seq);
  CQKPtr<IBufferBuilder> scratch;
  EXPECT_EQ(S_OK, a->CreateBufferBuilder(scratch.Put()));
  EXPECT_NE(nullptr, scratch->Append("x", 1));
}

TEST_F(Connecter, StopThenStartDoesNotDoubleTheTimers) {
  // From here the test clock moves only by Advance, so no timer comes due through real time
  // passing.
  platform::testclock::Freeze();
  auto a = Make();
  ASSERT_EQ(S_OK, a->Start(1));
  ASSERT_EQ(S_OK, a->Stop());
  ASSERT_EQ(S_OK, a->Start(1));
  // Let the period pass (again, when a wait began only after an advance).
  for (int tries = 0; tries < 10 && a->TimerRuns(TIMER_EXPIRY) == 0; ++tries) {
    platform::testclock::Advance(TIMER_EXPIRY_PERIOD);
    WaitUntil([&] { return a->TimerRuns(TIMER_EXPIRY) != 0; }, 300);
  }
  // Real time for a second expiry timer, left over from the first Start, to run as well. It would
  // make the count 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1u, a->TimerRuns(TIMER_EXPIRY));
  // After Stop nothing runs any more.
  ASSERT_EQ(S_OK, a->Stop());
  // Two periods with pauses let a run already under way finish before the count is sampled. A
  // third period must then leave it unchanged.
  platform::testclock::Advance(TIMER_IDLE_PERIOD);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  platform::testclock::Advance(TIMER_IDLE_PERIOD);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t expiry = a->TimerRuns(TIMER_EXPIRY);
  platform::testclock::Advance(TIMER_IDLE_PERIOD);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(expiry, a->TimerRuns(TIMER_EXPIRY));
  EXPECT_EQ(0u, a->TimerRuns(TIMER_IDLE));
}

TEST_F(Connecter, RoundTripOnLoopbackThenBothSidesDetach) {
  auto server = Make();
  auto client = Make();
  ASSERT_EQ(S_OK, server->Start(1));
  ASSERT_EQ(S_OK, client->Start(1));
  auto echoSink = CreatePooled<echo::CEchoSink>(server.Get());
  Journal serverJournal;
  auto serverEvents = CreatePooled<echo::CEchoEvents>(&serverJournal, echoSink.Get());
  IpEndPoint bound{};
  ASSERT_EQ(S_OK, server->Listen(Loopback(0), serverEvents.Get(), &bound, 1, 1));
  auto events = CreatePooled<CEventSink>(&journal);
  CQKPtr<IComm> comm;
  // S_OK means only that the connect has begun. The "attached" event tells that it is through, so
  // nothing is sent before it.
  ASSERT_EQ(S_OK, client->Connect(bound, events.Get(), comm.Put(), 1, 1));
  ASSERT_TRUE(WaitUntil([&] { return journal.Count("attached") == 1; }));
  EXPECT_TRUE(comm->IsConnected());
  IpEndPoint peer{};
  comm->GetPeerEndPoint(&peer);
  EXPECT_EQ(bound, peer);
  for (int i = 0; i < 20; ++i) {
    // Bodies grow from 0 bytes at i = 0 to 13300 at i = 19, so an empty body and ones of many
    // sizes are covered. Each request ends before the next is sent.
    EXPECT_EQ("ok", RoundTrip(client.Get(), comm.Get(), &journal, std::string(i * 700, 'x')));
  }
  EXPECT_EQ(20, echoSink->answered.load());
  comm->Close();
  // One Close on the client must end both sides, each with a single "detached 0".
  ASSERT_TRUE(WaitUntil([&] { return journal.Count("detached 0") == 1 && serverJournal.Count("detached 0") == 1; }));
  int32_t state = -1;
  comm->GetState(&state);
  EXPECT_EQ(COMM_STATE_CLOSED, state);
  comm = nullptr;
  server->Stop();
  EXPECT_TRUE(Settled());
}

TEST_F(Connecter, ABurstOfRequestsIsAnsweredInOrder) {
  auto server = Make();
  ASSERT_EQ(S_OK, server->Start(1));
  auto echoSink = CreatePooled<echo::CEchoSink>(server.Get());
  Journal serverJournal;
  auto serverEvents = CreatePooled<echo::CEchoEvents>(&serverJournal, echoSink.Get());
  IpEndPoint bound{};
  ASSERT_EQ(S_OK, server->Listen(Loopback(0), serverEvents.Get(), &bound, 1, 1));
  // A plain socket lets the test write many messages as one stream and read the answers byte by
  // byte.
  const int peer = rawpeer::Connect(bound.port);
  ASSERT_GE(peer, 0);
  // More requests in one write than one receive loop takes, and more
  // answers than one gathered write carries.
  constexpr uint32_t kRequests = 300;
  std::vector<uint8_t> stream;
  for (uint32_t i = 0; i < kRequests; ++i) {
    wiretest::Fields f;
    f.sequence = 5000 + i;
    // Sizes run through 0 to 1499: i = 28 gives 1484 and i = 29 wraps to 37. The seed repeats
    // after 256 messages, but the size then differs by 68 modulo 1500, so a swapped body still
    // shows.
    const auto w = wiretest::Wire(f, wiretest::Pattern((i * 53) % 1500, static_cast<uint8_t>(i)));
    stream.insert(stream.end(), w.begin(), w.end());
  }
  ASSERT_TRUE(rawpeer::SendAll(peer, stream.data(), stream.size()));
  for (uint32_t i = 0; i < kRequests; ++i) {
    uint8_t header[28];
    ASSERT_TRUE(rawpeer::ReceiveExactly(peer, header, sizeof header, 5000)) << i;
    uint32_t sequence = 0, length = 0;
    // The header has 28 bytes, with the reply flag at 9, the sequence at 12 and the body length at
    // 20. The length decides how much to read next, so one wrong value would shift every later
    // answer.
    std::memcpy(&sequence, header + 12, 4);
    std::memcpy(&length, header + 20, 4);
    EXPECT_EQ(5000 + i, sequence);
    EXPECT_EQ(1, header[9]);  // a reply
    std::vector<uint8_t> body(length);
    if (length != 0) {
      ASSERT_TRUE(rawpeer::ReceiveExactly(peer, body.data(), length, 5000)) << i;
    }
    EXPECT_EQ(wiretest::Pattern((i * 53) % 1500, static_cast<uint8_t>(i)), body) << i;
  }
  EXPECT_EQ(static_cast<int>(kRequests), echoSink->answered.load());
  // The peer just closes its socket, and the server must still report a single detach.
  rawpeer::Close(peer);
  ASSERT_TRUE(WaitUntil([&] { return serverJournal.Count("detached 0") == 1; }));
  server->Stop();
  EXPECT_TRUE(Settled());
}

TEST_F(Connecter, ConnectsThatFail) {
  auto a = Make();
  CQKPtr<IComm> comm;
  auto events = CreatePooled<CEventSink>(&journal);
  EXPECT_EQ(E_POINTER, a->Connect(Loopback(1), events.Get(), comm.Put(), 1, 1));  // no engine yet
  ASSERT_EQ(S_OK, a->Start(1));
  // Failing at once: no connection, nothing left behind.
  EXPECT_TRUE(FAILED(a->Connect(IpEndPoint{0xFFFFFFFFu, 9}, events.Get(), comm.Put(), 1, 1)));
  EXPECT_EQ(nullptr, comm.Get());
  EXPECT_TRUE(Settled());
  // Refused: detached well within the connect limit.
  uint16_t port = 0;
  // Listening and closing at once yields a port number on which nobody listens any more, so the
  // connect is refused.
  rawpeer::Close(rawpeer::Listen(&port));
  ASSERT_EQ(S_OK, a->Connect(Loopback(port), events.Get(), comm.Put(), 1, 1));
  ASSERT_TRUE(WaitUntil([&] { return journal.Count("detached 0") == 1; }, 2500));
  // A refused connect ends in "detached" without ever having been attached, although Connect
  // itself returned S_OK.
  EXPECT_EQ(0u, journal.Count("attached"));
  comm = nullptr;
  EXPECT_TRUE(Settled());
}

TEST_F(Connecter, TheEngineStartsAgainAfterItsTeardown) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto server = Make();
    // The worker count alternates 1, 2, 1, 2, 1. A running engine refuses a different count, so
    // each Start also proves that the round before really stopped it.
    ASSERT_EQ(S_OK, server->Start(round % 2 + 1));
    auto echoSink = CreatePooled<echo::CEchoSink>(server.Get());
    Journal serverJournal;
    auto serverEvents = CreatePooled<echo::CEchoEvents>(&serverJournal, echoSink.Get());
    IpEndPoint bound{};
    ASSERT_EQ(S_OK, server->Listen(Loopback(0), serverEvents.Get(), &bound, 1, 1));
    Journal clientJournal;
    auto events = CreatePooled<CEventSink>(&clientJournal);
    CQKPtr<IComm> comm;
    // The connecter connects to its own listener, so both ends share one connecter and only the
    // two journals tell them apart.
    ASSERT_EQ(S_OK, server->Connect(bound, events.Get(), comm.Put(), 1, 1));
    ASSERT_TRUE(WaitUntil([&] { return clientJournal.Count("attached") == 1; }));
    EXPECT_EQ("ok", RoundTrip(server.Get(), comm.Get(), &clientJournal, "ping"));
    comm->Close();
    ASSERT_TRUE(WaitUntil([&] { return serverJournal.Count("detached 0") == 1; }));
    comm = nullptr;
    server->Stop();
    EXPECT_TRUE(Settled());
    // The local pointer still holds the connecter, so the engine is stopped here while a stopped
    // connecter is alive.
    connecters.clear();
    ASSERT_EQ(S_OK, CEngine::Instance().Stop());
    // Checked in each round, so a leak is reported with the round that caused it.
    EXPECT_EQ(0u, COpContext::LiveCount());
    EXPECT_EQ(0u, zepnet::test::OpenHandleCount());
  }
}
