// The connection over a socket stand-in: version judgement, automatic
// answers, sink order, pending requests and how each one ends, the timers.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "platform/win32/tick.h"
#include "wirespan/comm.h"
#include "wirespan/processor.h"
#include "wirespan/tests/fakesock.h"
#include "wirespan/tests/recordingsinks.h"

using fakesock::CFakeSock;
using recsink::CEventSink;
using recsink::CRequestSink;
using recsink::CResponseSink;
using recsink::Journal;

namespace {

class Comm : public ::testing::Test {
 protected:
  void SetUp() override {
    messages = CreatePooled<CMessageManager>();
    comms = CreatePooled<CCommManager>();
    sock = CreatePooled<CFakeSock>(messages.Get());
    ASSERT_EQ(S_OK, comms->GetObject(IComm::Iid(), icomm.PutVoid()));
    comm = static_cast<CComm*>(icomm.Get());
    comm->SetTransport(sock.Get());
    comm->SetVersionPair(2, 2);
  }
  void TearDown() override {
    icomm = nullptr;
    comms->Clear();
    messages->Clear();
  }

  // A message as it would come from the peer.
  CQKPtr<IMessage> Incoming(bool reply, uint16_t version, uint32_t sequence, uint8_t status = 0,
                            uint8_t kind = MESSAGE_KIND_DATA, uint16_t code = 45) {
    CQKPtr<IMessage> m;
    EXPECT_EQ(S_OK, messages->GetObject(IMessage::Iid(), m.PutVoid()));
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    b->Append("body", 4);
    m->Finalize();
    m->SetCode(code);
    m->SetKind(kind);
    m->SetReply(reply ? 1 : 0);
    m->SetStatus(status);
    m->SetVersion(version, 1);
    msghdr::Put<uint32_t>(m->GetRawData(), MSGHDR_AT(sequence), sequence);
    return m;
  }
  // A request of ours, finalized; its sequence in *sequence.
  CQKPtr<IMessage> Request(uint32_t* sequence) {
    CQKPtr<IMessage> m;
    EXPECT_EQ(S_OK, messages->GetObject(IMessage::Iid(), m.PutVoid()));
    m->SetCode(45);
    m->Finalize();
    m->GetSequence(sequence);
    return m;
  }
  CQKPtr<IMessage> Control(uint16_t code, int32_t before = SOCKET_STATE_CONNECTED) {
    CQKPtr<IMessage> m;
    sock->CreateControlMessage(m.Put(), code, &before, sizeof before, MESSAGE_KIND_CONTROL);
    return m;
  }

  Journal journal;
  CQKPtr<CMessageManager> messages;
  CQKPtr<CCommManager> comms;
  CQKPtr<CFakeSock> sock;
  CQKPtr<IComm> icomm;
  CComm* comm = nullptr;
};

}  // namespace

// Incoming data against a connection of version pair (2, 2).
struct IncomingCase {
  const char* name;
  bool reply;
  uint16_t version;
  uint8_t status;
  bool pendingFirst;  // a request of ours with this sequence is pending
  bool sinkHandles;   // the request sink takes requests
  HRESULT result;
  std::vector<std::string> journal;
  int repliesSent;     // answers the connection sent by itself
  uint8_t replyStatus;  // their status
};

TEST_F(Comm, IncomingTable) {
  const std::vector<IncomingCase> cases = {
      {"request v2 handled", false, 2, 0, false, true, S_OK, {"s request 900"}, 0, 0},
      {"request v0 is never refused", false, 0, 0, false, true, S_OK, {"s request 900"}, 0, 0},
      {"request v1 refused", false, 1, 0, false, true, S_OK, {"s refused 900 1"}, 1, 1},
      {"request not handled", false, 2, 0, false, false, S_OK, {"s request 900", "s refused 900 2"}, 1, 2},
      {"reply to a pending request", true, 2, 0, true, true, S_OK, {"response 900"}, 0, 0},
      {"reply v0 is never refused", true, 0, 0, true, true, S_OK, {"response 900"}, 0, 0},
      {"reply v1 refused", true, 1, 0, true, true, S_OK, {"rejected 900 1"}, 0, 0},
      {"reply status 2", true, 2, 2, true, true, S_OK, {"rejected 900 2"}, 0, 0},
      {"reply for nothing pending", true, 2, 0, false, true, S_FALSE, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal.Clear();
    sock->sent.clear();
    auto reqSink = CreatePooled<CRequestSink>(&journal, "s");
    reqSink->handles = c.sinkHandles;
    comm->AddRequestSink(reqSink.Get());
    auto respSink = CreatePooled<CResponseSink>(&journal);
    if (c.pendingFirst) {
      // Our request with sequence 900, written in place after finalizing.
      uint32_t seq = 0;
      CQKPtr<IMessage> r = Request(&seq);
      msghdr::Put<uint32_t>(r->GetRawData(), MSGHDR_AT(sequence), 900);
      ASSERT_EQ(S_OK, comm->SendRequest(r.Get(), respSink.Get(), 0));
      sock->sent.clear();
    }
    EXPECT_EQ(c.result, comm->OnMessage(Incoming(c.reply, c.version, 900, c.status).Get()));
    EXPECT_EQ(c.journal, journal.Lines());
    auto sent = sock->Sents();
    ASSERT_EQ(static_cast<size_t>(c.repliesSent), sent.size());
    if (c.repliesSent > 0) {
      const MESSAGE_HEADER h = sent[0].Header();
      EXPECT_EQ(900u, h.sequence);
      EXPECT_EQ(1, h.reply);
      EXPECT_EQ(c.replyStatus, h.status);
      EXPECT_EQ(45, h.code);
      EXPECT_EQ(0u, h.bodyLength);
      EXPECT_EQ(2, h.version);  // stamped with our pair
    }
    EXPECT_EQ(0u, comm->PendingCount());
    comm->RemoveRequestSink(reqSink.Get());
  }
}

TEST_F(Comm, ARequestWithNoSinksIsAnsweredNotHandled) {
  EXPECT_EQ(S_OK, comm->OnMessage(Incoming(false, 2, 31).Get()));
  auto sent = sock->Sents();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(31u, sent[0].Header().sequence);
  EXPECT_EQ(MESSAGE_STATUS_NOT_HANDLED, sent[0].Header().status);
  // The answer's checksum is right.
  EXPECT_EQ(msghdr::ExpectedChecksum(sent[0].bytes.data()), sent[0].Header().checksum);
}

TEST_F(Comm, TheLastAddedSinkIsOfferedFirst) {
  auto a = CreatePooled<CRequestSink>(&journal, "a");
  auto b = CreatePooled<CRequestSink>(&journal, "b");
  comm->AddRequestSink(a.Get());
  comm->AddRequestSink(b.Get());
  comm->OnMessage(Incoming(false, 2, 5).Get());
  EXPECT_EQ((std::vector<std::string>{"b request 5", "a request 5", "b refused 5 2", "a refused 5 2"}),
            journal.Lines());
  journal.Clear();
  b->handles = true;
  comm->OnMessage(Incoming(false, 2, 6).Get());
  EXPECT_EQ((std::vector<std::string>{"b request 6"}), journal.Lines());
  journal.Clear();
  // A sink that stops the round of refusals ends it; a failing last
  // refusal is the result (the connection is then closed by its processor).
  b->handles = false;
  b->stops = true;
  comm->OnMessage(Incoming(false, 2, 7).Get());
  EXPECT_EQ((std::vector<std::string>{"b request 7", "a request 7", "b refused 7 2"}), journal.Lines());
  b->stops = false;
  a->rejectedResult = E_FAIL;
  EXPECT_EQ(E_FAIL, comm->OnMessage(Incoming(false, 2, 8).Get()));
  EXPECT_EQ(S_OK, comm->RemoveRequestSink(a.Get()));
  EXPECT_EQ(S_FALSE, comm->RemoveRequestSink(a.Get()));
}

TEST_F(Comm, KeepPendingKeepsTheEntryForTheNextReply) {
  auto sink = CreatePooled<CResponseSink>(&journal);
  sink->keep = true;
  uint32_t seq = 0;
  ASSERT_EQ(S_OK, comm->SendRequest(Request(&seq).Get(), sink.Get(), 0));
  comm->OnMessage(Incoming(true, 2, seq).Get());
  EXPECT_EQ(1u, comm->PendingCount());
  sink->keep = false;
  comm->OnMessage(Incoming(true, 2, seq).Get());
  EXPECT_EQ(0u, comm->PendingCount());
  EXPECT_EQ(2u, journal.Count("response " + std::to_string(seq)));
  // A failing OnResponse ends the entry even when it asked to keep it.
  sink->keep = true;
  sink->result = E_FAIL;
  ASSERT_EQ(S_OK, comm->SendRequest(Request(&seq).Get(), sink.Get(), 0));
  EXPECT_EQ(E_FAIL, comm->OnMessage(Incoming(true, 2, seq).Get()));
  EXPECT_EQ(0u, comm->PendingCount());
}

TEST_F(Comm, SendsAreStampedWithTheVersionPairAndChecksum) {
  uint32_t seq = 0;
  CQKPtr<IMessage> r = Request(&seq);
  ASSERT_EQ(S_OK, comm->SendRequest(r.Get(), nullptr, 0));
  EXPECT_EQ(0u, comm->PendingCount());  // nothing recorded without a sink
  auto sent = sock->Sents();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(2, sent[0].Header().version);
  EXPECT_EQ(2, sent[0].Header().minVersion);
  EXPECT_EQ(seq, sent[0].Header().sequence);
  EXPECT_EQ(msghdr::ExpectedChecksum(sent[0].bytes.data()), sent[0].Header().checksum);
  // Cancel forgets without calling.
  auto sink = CreatePooled<CResponseSink>(&journal);
  ASSERT_EQ(S_OK, comm->SendRequest(Request(&seq).Get(), sink.Get(), 0));
  bool pending = false;
  comm->HasPendingRequests(&pending);
  EXPECT_TRUE(pending);
  EXPECT_EQ(S_OK, comm->CancelRequest(seq));
  EXPECT_EQ(S_FALSE, comm->CancelRequest(seq));
  EXPECT_TRUE(journal.Lines().empty());
  int32_t reserved = 0;
  comm->GetReservedValue(&reserved);
  EXPECT_EQ(10000, reserved);
}

TEST_F(Comm, RequestExpiryOnTheTestClock) {
  platform::testclock::Freeze();
  auto sink = CreatePooled<CResponseSink>(&journal);
  uint32_t never = 0, soon = 0;
  ASSERT_EQ(S_OK, comm->SendRequest(Request(&never).Get(), sink.Get(), 0));
  ASSERT_EQ(S_OK, comm->SendRequest(Request(&soon).Get(), sink.Get(), 1000));
  platform::testclock::Advance(1000);
  comm->OnTimer(TIMER_EXPIRY, 0);
  EXPECT_EQ(2u, comm->PendingCount());  // not yet: more than the time-out must pass
  platform::testclock::Advance(1);
  comm->OnTimer(TIMER_EXPIRY, 0);
  EXPECT_EQ(1u, comm->PendingCount());
  EXPECT_TRUE(journal.Lines().empty());  // posted, completed by a worker
  sock->DeliverTimeouts();
  EXPECT_EQ((std::vector<std::string>{"timeout " + std::to_string(soon)}), journal.Lines());
  platform::testclock::Advance(100000000);
  comm->OnTimer(TIMER_EXPIRY, 0);
  EXPECT_EQ(1u, comm->PendingCount());  // time-out 0: never
}

TEST_F(Comm, AnExpiryThatCannotBePostedCompletesAtOnce) {
  platform::testclock::Freeze();
  auto sink = CreatePooled<CResponseSink>(&journal);
  uint32_t seq = 0;
  ASSERT_EQ(S_OK, comm->SendRequest(Request(&seq).Get(), sink.Get(), 50));
  sock->canPostTimeouts = false;  // its socket is already closed
  platform::testclock::Advance(51);
  comm->OnTimer(TIMER_EXPIRY, 0);
  EXPECT_EQ((std::vector<std::string>{"timeout " + std::to_string(seq)}), journal.Lines());
  // Without any transport the same.
  ASSERT_EQ(S_OK, comm->SendRequest(Request(&seq).Get(), sink.Get(), 50));
  comm->SetTransport(nullptr);
  platform::testclock::Advance(51);
  comm->OnTimer(TIMER_EXPIRY, 0);
  EXPECT_EQ(1u, journal.Count("timeout " + std::to_string(seq)));
}

TEST_F(Comm, IdleLimitsAndKeepAlivesOnTheTestClock) {
  platform::testclock::Freeze();
  sock->direction = DIRECTION_ACCEPTED;
  comm->OnMessage(Control(CONTROL_ACCEPTED).Get());
  EXPECT_EQ(CComm::kDefaultIdleB, comm->IdleLimitB());
  // An accepted connection sends a keep-alive on every idle check.
  comm->OnTimer(TIMER_IDLE, 0);
  auto sent = sock->Sents();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(MESSAGE_KIND_KEEPALIVE, sent[0].Header().kind);
  EXPECT_EQ(1, sent[0].Header().code);
  EXPECT_EQ(0, sent[0].Header().reply);
  EXPECT_EQ(0u, comm->PendingCount());
  // The peer answers keep-alives only: idle limit B counts them, so the
  // connection lives on beyond 300000 ms.
  for (int i = 0; i < 8; ++i) {
    platform::testclock::Advance(60000);
    comm->OnMessage(Incoming(true, 2, 1, 0, MESSAGE_KIND_KEEPALIVE, 1).Get());
    comm->OnTimer(TIMER_IDLE, 0);
  }
  EXPECT_TRUE(sock->controls.empty());
  // Silent for more than 300000 ms: closed at the next check.
  platform::testclock::Advance(300000);
  comm->OnTimer(TIMER_IDLE, 0);
  EXPECT_TRUE(sock->controls.empty());
  platform::testclock::Advance(1);
  comm->OnTimer(TIMER_IDLE, 0);
  EXPECT_EQ((std::vector<uint16_t>{CONTROL_CLOSE}), sock->controls);
  // Idle limit A counts only data.
  sock->controls.clear();
  comm->SetIdleTimeout(5000);
  comm->OnMessage(Incoming(false, 2, 3).Get());
  platform::testclock::Advance(4000);
  comm->OnMessage(Incoming(true, 2, 1, 0, MESSAGE_KIND_KEEPALIVE, 1).Get());
  platform::testclock::Advance(1001);
  comm->OnTimer(TIMER_IDLE, 0);
  EXPECT_EQ((std::vector<uint16_t>{CONTROL_CLOSE}), sock->controls);
}

TEST_F(Comm, ACloseAbortsThenDetaches) {
  // Through a real processor: the close ends each pending request, then the
  // request sinks hear of it, then the event sink.
  auto processors = CreatePooled<CProcessorManager>();
  CQKPtr<IProcessor> p;
  ASSERT_EQ(S_OK, processors->GetObject(IProcessor::Iid(), p.PutVoid()));
  auto events = CreatePooled<CEventSink>(&journal);
  p->SetSock(sock.Get());
  p.Query<IProcessorLink>()->SetComm(icomm.Get());
  p.Query<IProcessorLink>()->SetEventSink(events.Get());
  auto sink = CreatePooled<CResponseSink>(&journal);
  auto reqSink = CreatePooled<CRequestSink>(&journal, "s");
  comm->AddRequestSink(reqSink.Get());
  uint32_t a = 0, b = 0;
  comm->SendRequest(Request(&a).Get(), sink.Get(), 0);
  comm->SendRequest(Request(&b).Get(), sink.Get(), 1000);
  EXPECT_EQ(S_OK, p->HandleMessage(Control(CONTROL_CLOSED).Get()));
  EXPECT_EQ((std::vector<std::string>{"aborted " + std::to_string(a) + " 0", "aborted " + std::to_string(b) + " 0",
                                      "s closed 0", "detached 0"}),
            journal.Lines());
  // The processor let go of everything; a second close event is dropped.
  EXPECT_EQ(S_FALSE, p->HandleMessage(Control(CONTROL_CLOSED).Get()));
  // A closed connection takes no new request with a sink.
  uint32_t c = 0;
  EXPECT_EQ(E_FAIL, comm->SendRequest(Request(&c).Get(), sink.Get(), 0));
  EXPECT_EQ(0u, comm->PendingCount());
  p = nullptr;
  processors->Clear();
}

TEST_F(Comm, ASinkThatSendsAgainFromItsEndIsNotLost) {
  auto sink = CreatePooled<CResponseSink>(&journal);
  std::vector<uint32_t> resent;
  sink->then = [&](const char* what, uint32_t) {
    if (std::string(what) != "rejected" || resent.size() >= 1) return;
    uint32_t seq = 0;
    EXPECT_EQ(S_OK, comm->SendRequest(Request(&seq).Get(), sink.Get(), 0));
    resent.push_back(seq);
  };
  uint32_t seq = 0;
  comm->SendRequest(Request(&seq).Get(), sink.Get(), 0);
  comm->OnMessage(Incoming(true, 2, seq, 2).Get());
  ASSERT_EQ(1u, resent.size());
  EXPECT_EQ(1u, comm->PendingCount());  // the new request is still pending
  // On the close, a sink that sends again from OnAborted is refused at once
  // rather than left waiting for ever.
  HRESULT again = S_OK;
  sink->then = [&](const char* what, uint32_t) {
    if (std::string(what) == "aborted") {
      uint32_t s2 = 0;
      again = comm->SendRequest(Request(&s2).Get(), sink.Get(), 0);
    }
  };
  comm->OnMessage(Control(CONTROL_CLOSED).Get());
  EXPECT_EQ(E_FAIL, again);
  EXPECT_EQ(0u, comm->PendingCount());
}

TEST_F(Comm, AReplacedEntryEndsToo) {
  auto sink = CreatePooled<CResponseSink>(&journal);
  uint32_t seq = 0;
  CQKPtr<IMessage> r = Request(&seq);
  comm->SendRequest(r.Get(), sink.Get(), 0);
  comm->SendRequest(r.Get(), sink.Get(), 0);  // the same request again
  EXPECT_EQ((std::vector<std::string>{"aborted " + std::to_string(seq) + " 0"}), journal.Lines());
  EXPECT_EQ(1u, comm->PendingCount());
}

// Whatever the order of replies, expiries, cancels and the close, every
// request ends exactly once (cancelled ones never).
TEST_F(Comm, EveryPendingRequestEndsExactlyOnce) {
  platform::testclock::Freeze();
  std::mutex lock;
  std::map<uint32_t, int> ends;
  std::set<uint32_t> cancelled;
  auto sink = CreatePooled<CResponseSink>(&journal);
  sink->then = [&](const char* what, uint32_t seq) {
    if (std::string(what) == "response") return;  // may be kept; counted below
    std::lock_guard<std::mutex> hold(lock);
    ++ends[seq];
  };
  auto keeper = CreatePooled<CResponseSink>(&journal);
  keeper->then = [&](const char*, uint32_t seq) {
    std::lock_guard<std::mutex> hold(lock);
    ++ends[seq];
  };
  std::vector<uint32_t> sequences;
  for (int i = 0; i < 400; ++i) {
    uint32_t seq = 0;
    comm->SendRequest(Request(&seq).Get(), keeper.Get(), (i % 3) * 20);
    sequences.push_back(seq);
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // replies, some twice
    while (!go.load()) std::this_thread::yield();
    std::mt19937 rng(1);
    for (int i = 0; i < 600; ++i) {
      const uint32_t seq = sequences[rng() % sequences.size()];
      comm->OnMessage(Incoming(true, 2, seq, rng() % 3 == 0 ? 2 : 0).Get());
    }
  });
  threads.emplace_back([&] {  // expiry
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) {
      platform::testclock::Advance(1);
      comm->OnTimer(TIMER_EXPIRY, 0);
      sock->DeliverTimeouts();
    }
  });
  threads.emplace_back([&] {  // cancels
    while (!go.load()) std::this_thread::yield();
    for (size_t i = 0; i < sequences.size(); i += 7) {
      if (comm->CancelRequest(sequences[i]) == S_OK) {
        std::lock_guard<std::mutex> hold(lock);
        cancelled.insert(sequences[i]);
      }
    }
  });
  go.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  comm->OnMessage(Control(CONTROL_CLOSED).Get());
  for (auto& t : threads) t.join();
  sock->DeliverTimeouts();
  comm->OnMessage(Control(CONTROL_CLOSED).Get());
  EXPECT_EQ(0u, comm->PendingCount());
  std::lock_guard<std::mutex> hold(lock);
  for (uint32_t seq : sequences) {
    if (cancelled.count(seq) != 0) {
      EXPECT_LE(ends[seq], 1) << seq;  // a reply already with its sink may still end it
    } else {
      EXPECT_EQ(1, ends[seq]) << seq;
    }
  }
}
