// The request-tracking connection over a fake center and connection on the
// frozen test clock: its state machine as a table of scripts, then its IComm
// face, initialisation and re-entrant sinks.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fabrion/requestcomm.h"
#include "fabrion/tests/commfakes.h"
#include "platform/win32/tick.h"

using namespace commfake;

namespace {

constexpr IpEndPoint kTarget{0x0A000001, 8000};

// Puts a CRequestComm between fakes that write what happens to them into one journal. A test
// drives it with a script and then compares the journal's text, so the order of calls is checked
// as well as the calls.
class RequestCommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    platform::testclock::SetTick(1000000);
  }
  void TearDown() override {
    // Closing here also after a test that closed by itself does no harm: a second Close answers
    // S_OK and does nothing more.
    if (comm) comm->Close();
    platform::testclock::Thaw();
  }
  // Made after the clock is set, so a case can choose its start tick.
  void Make(ICommEvent* ev = nullptr) {
    // A second Make within one test replaces all the fakes and the connection, which gives a fresh
    // start on the same journal.
    center = CreatePooled<CCenter>(&journal);
    body = CreatePooled<CThreadBody>(&journal);
    events = ev != nullptr ? CQKPtr<ICommEvent>(ev) : CQKPtr<ICommEvent>(CreatePooled<CEvents>(&journal, S_OK));
    sink = CreatePooled<CSink>(&journal);
    CQKPtr<IComm> made;
    ASSERT_EQ(S_OK, CreateRequestComm(body.Get(), center.Get(), 16, kTarget, events.Get(), nullptr, made.Put(), 1, 1));
    // Kept as the concrete class, because the tests call OnTimePiece and read the two request
    // counts, which IComm doesn't have.
    comm = CQKPtr<CRequestComm>(static_cast<CRequestComm*>(made.Get()));
    // Drops the entries for attaching and registering, so that a script's journal starts with its
    // own first step.
    journal.Clear();
  }
  // The face the transport connection calls with replies and failures. The tests call it directly
  // and so play the transport's part.
  IResponseSink2* AsSink() { return comm.Get(); }
  // Null until the center has made a connection, which some scripts rely on: "resp 7" without a
  // tick reports a reply with no connection at all.
  IComm* Conn() { return center->current.Get(); }

  // One step of a script: "send <seq> <timeout>", "tick", "ticks <n>",
  // "adv <ms>", "state <s>", "keep <0|1>", "resp <seq>", "reject <seq>
  // <reason>", "timeout <seq>", "abort <seq>", "cancel <seq>", "close",
  // "refuse", "accept", "mark".
  void Run(const std::string& op, std::istringstream& args) {
    uint32_t a = 0, b = 0;
    if (op == "send") {
      args >> a >> b;
      // Sending just queues the request, so success leaves no entry; the fake connection writes
      // one when a later tick passes the request on.
      if (comm->SendRequest(Message(a).Get(), sink.Get(), b) != S_OK) journal.Add("refused");
    } else if (op == "tick") {
      uint32_t hint = 0;
      EXPECT_EQ(S_OK, comm->OnTimePiece(&hint));
    } else if (op == "ticks") {
      args >> a;
      // Goes through the single step, so each of the ticks is checked for S_OK too. The arguments
      // are used up by now, but "tick" reads none.
      for (uint32_t i = 0; i < a; ++i) Run("tick", args);
    } else if (op == "adv") {
      args >> a;
      platform::testclock::Advance(a);
    } else if (op == "state") {
      int32_t s = 0;
      args >> s;
      // Set for the connection still to be made and for the present one, so a script may give the
      // state before or after the connect. In the scripts 1 lets queued requests go out and 3 is a
      // lost connection.
      center->nextState = s;
      if (center->current) center->current->state = s;
    } else if (op == "keep") {
      args >> a;
      sink->keep = a != 0;
    } else if (op == "resp") {
      args >> a;
      bool keep = false;
      const HRESULT hr = AsSink()->OnResponse(Conn(), Message(a).Get(), &keep);
      // S_FALSE means that no request with this sequence was waiting; the sink has then heard
      // nothing.
      if (hr == S_FALSE) journal.Add("no:" + Num(a));
      if (keep) journal.Add("kept");
      // A request that isn't kept is over for the connection as well, so the fake is told to drop
      // it. A kept one stays there and can be answered again.
      if (!keep && center->current) center->current->Forget(a);
    } else if (op == "reject") {
      args >> a >> b;
      if (AsSink()->OnRejected(Conn(), a, static_cast<int32_t>(b)) == S_FALSE) journal.Add("no:" + Num(a));
    } else if (op == "timeout") {
      args >> a;
      if (AsSink()->OnTimeout(Conn(), a) == S_FALSE) journal.Add("no:" + Num(a));
    } else if (op == "abort") {
      args >> a;
      // An abort from the connection leaves the request waiting, so there is nothing to note here.
      // In the table such a request ends later through its time-out.
      EXPECT_EQ(S_OK, AsSink()->OnAborted(Conn(), a, 0));
    } else if (op == "cancel") {
      args >> a;
      EXPECT_EQ(S_OK, comm->CancelRequest(a));
    } else if (op == "close") {
      EXPECT_EQ(S_OK, comm->Close());
    } else if (op == "refuse") {
      // Lasts until "accept", so each connect attempted in between fails.
      center->refuse = E_FAIL;
    } else if (op == "accept") {
      center->refuse = S_OK;
    } else if (op == "mark") {
      journal.Add("|");
    } else {
      // A mistyped step fails the test instead of being passed over.
      ADD_FAILURE() << "unknown step " << op;
    }
  }
  // Steps run strictly in order. Reading the name with >> skips the blank after a semicolon, and
  // an empty step is ignored.
  void Script(const std::string& script) {
    std::istringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ';')) {
      std::istringstream args(step);
      std::string op;
      if (args >> op) Run(op, args);
    }
  }

  // Declared first and so destroyed last: the fakes hold pointers to it and may still write while
  // they are released.
  Journal journal;
  CQKPtr<CCenter> center;
  CQKPtr<CThreadBody> body;
  CQKPtr<ICommEvent> events;
  CQKPtr<CSink> sink;
  CQKPtr<CRequestComm> comm;
};

struct Case {
  const char* name;
  // The clock's value when the connection is made, which lets a case start just before the 32-bit
  // tick count wraps.
  uint32_t startTick;
  const char* script;
  const char* journal;
};

// Found by GoogleTest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The count wraps to 0 after 101 ms, so the 30-second connect limit runs across the wrap.
constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 100;

// Limits are met when the time is reached, not when it is passed. With a time-out of 5000, 4000 +
// 999 ms leave the request alone and one more millisecond cancels and rejects it. The connection
// is still given the full 5000, although 4000 of them were spent waiting for the connect. The
// pairs 119999 + 1 and 29999 + 1 test the longest time-out and the connect limit in the same way.
const Case kCases[] = {
    {"queued until the connection is up", 1000000, "send 5 1000; tick; tick; state 1; tick",
     "connect send:5:1000"},
    {"sent in sequence order", 1000000, "send 9 1000; send 3 1000; send 7 1000; tick; state 1; tick",
     "connect send:3:1000 send:7:1000 send:9:1000"},
    {"time-out 0 rejected on the first tick", 1000000, "state 1; send 1 0; tick",
     "connect send:1:0 cancel:1 rej:1:-1"},
    {"time-out clamped to 120000", 1000000, "state 1; send 1 300000; tick; adv 119999; tick; adv 1; tick",
     "connect send:1:120000 cancel:1 rej:1:-1"},
    {"time-out off is clamped too", 1000000, "state 1; send 1 4294967295; tick", "connect send:1:120000"},
    {"time-out counted from SendRequest", 1000000,
     "send 1 5000; tick; adv 4000; state 1; tick; adv 999; tick; adv 1; tick",
     "connect send:1:5000 cancel:1 rej:1:-1"},
    {"expiry across the wrap", 0xFFFFFFFFu - 50000,
     "state 1; send 1 120000; tick; adv 119999; tick; adv 1; tick", "connect send:1:120000 cancel:1 rej:1:-1"},
    {"connect limit 30 s", 1000000, "send 1 120000; send 2 120000; tick; adv 29999; tick; adv 1; tick",
     "connect rej:1:-1 rej:2:-1 close"},
    {"connect limit across the wrap", kNearWrap, "send 1 120000; tick; adv 29999; tick; adv 1; tick",
     "connect rej:1:-1 close"},
    {"connect started at tick 0xFFFFFFFF", 0xFFFFFFFFu, "send 1 120000; tick; adv 29999; tick; adv 1; tick",
     "connect rej:1:-1 close"},
    {"connect limit, then a new connect", 1000000, "send 1 120000; tick; adv 30000; tick; send 2 1000; tick",
     "connect rej:1:-1 close connect"},
    {"connect refused rejects every request", 1000000,
     "refuse; send 1 1000; send 2 1000; tick; accept; state 1; send 3 1000; tick",
     "connect-refused rej:1:-1 rej:2:-1 connect send:3:1000"},
    {"lost connection rejects pending, then queued", 1000000,
     "state 1; send 1 60000; tick; state 3; send 2 60000; tick", "connect send:1:60000 rej:1:-1 rej:2:-1 close"},
    {"lost connection with nothing queued: the time-out ends it", 1000000,
     "state 1; send 1 5000; tick; state 3; abort 1; adv 4999; tick; adv 1; tick",
     "connect send:1:5000 cancel:1 rej:1:-1"},
    {"idle close on the ninth idle call", 1000000,
     "state 1; send 1 1000; tick; resp 1; ticks 8; mark; tick; ticks 5; send 2 1000; tick",
     "connect send:1:1000 resp:1 | close connect send:2:1000"},
    {"only SendRequest resets the idle count", 1000000,
     "state 1; send 1 1000; tick; resp 1; ticks 5; send 2 1000; tick; resp 2; ticks 8; mark; tick",
     "connect send:1:1000 resp:1 send:2:1000 resp:2 | close"},
    {"keepPending keeps it until the time-out", 1000000,
     "state 1; keep 1; send 1 1000; tick; resp 1; resp 1; keep 0; adv 1000; tick; resp 1",
     "connect send:1:1000 resp:1 kept resp:1 kept cancel:1 rej:1:-1 no:1"},
    {"a reply without keepPending ends it", 1000000,
     "state 1; keep 1; send 1 1000; tick; resp 1; keep 0; resp 1; resp 1; adv 1000; tick",
     "connect send:1:1000 resp:1 kept resp:1 no:1"},
    {"Close aborts queued requests, then detaches", 1000000, "send 1 1000; send 2 1000; tick; close; send 3 1000",
     "connect remove abort:1:-1 abort:2:-1 close detached:0 refused"},
    {"Close aborts pending before queued", 1000000, "state 1; send 2 1000; tick; send 1 1000; close",
     "connect send:2:1000 remove abort:2:-1 abort:1:-1 close detached:0"},
    {"Close twice", 1000000, "close; close; tick", "remove detached:0"},
    {"the connection's rejection and time-out", 1000000,
     "state 1; send 1 60000; send 2 60000; tick; reject 1 2; timeout 2; reject 1 2; timeout 2",
     "connect send:1:60000 send:2:60000 rej:1:2 timeout:2 no:1 no:2"},
    {"cancel, queued and pending", 1000000,
     "send 1 1000; send 2 1000; cancel 1; state 1; tick; cancel 2; resp 2; adv 1000; tick",
     "connect send:2:1000 cancel:2 no:2"},
    {"duplicate sequence refused", 1000000, "state 1; send 1 1000; send 1 1000; tick; send 1 1000",
     "refused connect send:1:1000 refused"},
    {"a reply nobody waits for", 1000000, "state 1; resp 7", "no:7"},
};

// Adds a case as parameter to the fixture, so the table's tests share its steps with the single
// tests below.
class RequestCommTable : public RequestCommTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RequestCommTable, Script) {
  const Case& c = GetParam();
  // Has to come before Make, so that the connection sees the case's start tick from the beginning.
  platform::testclock::SetTick(c.startTick);
  Make();
  Script(c.script);
  EXPECT_EQ(c.journal, journal.Text()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestCommTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n;
                           // Test names may hold letters, digits and underscores, so "connect
                           // limit 30 s" becomes connect_limit_30_s. Two names that differ only in
                           // punctuation would clash. The cast keeps isalnum defined for
                           // characters that are negative as plain char.
                           for (const char* p = info.param.name; *p; ++p)
                             n += (isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

// Builds its own objects because Make clears the entries this test is about. The events hear of
// the connection first and can refuse it before it is registered for ticks. No "close" appears at
// the end, as no transport connection was ever made.
TEST_F(RequestCommTest, InitAttachesThenRegistersAsClassOne) {
  Journal j;
  auto c = CreatePooled<CCenter>(&j);
  auto b = CreatePooled<CThreadBody>(&j);
  auto ev = CreatePooled<CEvents>(&j, S_OK);
  CQKPtr<IComm> rc;
  ASSERT_EQ(S_OK, CreateRequestComm(b.Get(), c.Get(), 16, kTarget, ev.Get(), nullptr, rc.Put(), 1, 1));
  EXPECT_EQ("attached add:1", j.Text());
  EXPECT_EQ(1u, b->pieces.size());
  EXPECT_EQ(S_OK, rc->Close());
  EXPECT_TRUE(b->pieces.empty());
  EXPECT_EQ("attached add:1 remove detached:0", j.Text());
}

TEST_F(RequestCommTest, RefusedAttachFailsCreationAndRegistersNothing) {
  Journal j;
  auto c = CreatePooled<CCenter>(&j);
  auto b = CreatePooled<CThreadBody>(&j);
  auto ev = CreatePooled<CEvents>(&j, E_ACCESSDENIED);
  CQKPtr<IComm> rc;
  // The refusal's own code isn't passed on; the caller gets E_FAIL. The events aren't told of a
  // detach either, since the attach didn't succeed.
  EXPECT_EQ(E_FAIL, CreateRequestComm(b.Get(), c.Get(), 16, kTarget, ev.Get(), nullptr, rc.Put(), 1, 1));
  EXPECT_FALSE(rc);
  EXPECT_EQ("attached", j.Text());
  EXPECT_TRUE(b->pieces.empty());
  EXPECT_EQ(E_FAIL, CreateRequestComm(b.Get(), nullptr, 16, kTarget, nullptr, nullptr, rc.Put(), 1, 1));
}

// Goes through the IComm methods before, during and after a transport connection. Out values start
// with something wrong, so each check shows that the method really wrote its answer.
TEST_F(RequestCommTest, CommFace) {
  Make();
  int32_t v = 7;
  // Says connected before anything has been opened: callers see this object as usable from the
  // start, and it connects when a request needs it.
  EXPECT_EQ(S_OK, comm->GetState(&v));
  EXPECT_EQ(1, v);
  EXPECT_EQ(S_OK, comm->GetDirection(&v));
  EXPECT_EQ(0, v);
  EXPECT_TRUE(comm->IsConnected());
  IComm* self = comm.Get();
  // A context is politely declined, not stored, and reading it back gives null.
  EXPECT_EQ(S_FALSE, comm->SetContext(self));
  IQKUnknown* ctx = self;
  EXPECT_EQ(S_FALSE, comm->GetContext(&ctx));
  EXPECT_EQ(nullptr, ctx);
  // The value is set to -1 even though the call fails.
  EXPECT_EQ(E_NOTIMPL, comm->GetReservedValue(&v));
  EXPECT_EQ(-1, v);
  // Plain sends and request sinks have no place here; requests go out through SendRequest.
  EXPECT_EQ(E_UNEXPECTED, comm->Send(Message(1).Get()));
  EXPECT_EQ(E_UNEXPECTED, comm->AddRequestSink(nullptr));
  EXPECT_EQ(E_UNEXPECTED, comm->RemoveRequestSink(nullptr));
  IpEndPoint ep{};
  EXPECT_EQ(S_OK, comm->GetTargetEndPoint(&ep));
  EXPECT_EQ(kTarget, ep);
  // Both addresses come from a transport connection, so they fail until there has been one. The
  // target was given at creation and is known at once.
  EXPECT_EQ(E_UNEXPECTED, comm->GetLocalEndPoint(&ep));
  EXPECT_EQ(E_UNEXPECTED, comm->GetPeerEndPoint(&ep));
  bool pending = true;
  EXPECT_EQ(S_OK, comm->HasPendingRequests(&pending));
  EXPECT_FALSE(pending);

  // There is no connection to set it on yet, so the value has to be remembered and handed to the
  // one made below.
  EXPECT_EQ(S_OK, comm->SetIdleTimeout(4321));
  Script("state 1; send 1 1000; tick");
  EXPECT_EQ(16, center->lastType);
  EXPECT_EQ(kTarget, center->lastTarget);
  // Null although Make supplied events: those belong to this object and aren't passed on to the
  // transport connection.
  EXPECT_EQ(nullptr, center->lastEvents);
  EXPECT_EQ(nullptr, center->lastContext);
  EXPECT_EQ(1, center->lastVersion);
  EXPECT_EQ(1, center->lastMinVersion);
  EXPECT_EQ(4321u, center->current->idleTimeout.load());
  EXPECT_EQ(S_OK, comm->HasPendingRequests(&pending));
  EXPECT_TRUE(pending);
  EXPECT_EQ(S_FALSE, comm->GetLocalEndPoint(&ep));
  EXPECT_EQ((IpEndPoint{0x7F000001, 40000}), ep);
  EXPECT_EQ(S_FALSE, comm->GetPeerEndPoint(&ep));
  // This is what the fake connection reports as its peer, and it differs from the target asked
  // for.
  EXPECT_EQ((IpEndPoint{0x7F000001, 8000}), ep);

  // The cache outlives the connection.
  Script("resp 1; ticks 9");
  // The nine ticks without a request have closed the connection, so nothing is pending, yet the
  // addresses can still be read.
  EXPECT_EQ(S_OK, comm->HasPendingRequests(&pending));
  EXPECT_FALSE(pending);
  EXPECT_EQ(S_FALSE, comm->GetLocalEndPoint(&ep));
  EXPECT_EQ((IpEndPoint{0x7F000001, 40000}), ep);

  // Closing is final: the state changes to 2 and new requests are turned away.
  EXPECT_EQ(S_OK, comm->Close());
  EXPECT_EQ(S_OK, comm->GetState(&v));
  EXPECT_EQ(2, v);
  EXPECT_EQ(E_UNEXPECTED, comm->SendRequest(Message(2).Get(), sink.Get(), 1000));
}

// A message whose sequence can't be read can't be tracked, so the error goes straight to the
// caller, nothing is queued and the sink isn't called.
TEST_F(RequestCommTest, SequenceErrorIsReturned) {
  Make();
  auto msg = CreatePooled<CMessage>(3);
  msg->failSequence = true;
  EXPECT_EQ(E_FAIL, comm->SendRequest(msg.Get(), sink.Get(), 1000));
  EXPECT_EQ(E_POINTER, comm->SendRequest(nullptr, sink.Get(), 1000));
  EXPECT_EQ(0u, comm->QueuedCount());
}

TEST_F(RequestCommTest, UnreadableConnectionStateFailsAll) {
  Make();
  Script("send 1 1000; tick");
  // Failing to read the state counts as losing the connection. The clock stands still, so the
  // rejection can't come from a time-out.
  center->current->failState = true;
  Script("tick");
  EXPECT_EQ("connect rej:1:-1 close", journal.Text());
}

// Sinks are called without the object's lock: a sink may send again, cancel
// or close from inside its call.
TEST_F(RequestCommTest, SinksMayReenter) {
  // The rejection of 1 queues 10 from inside the sink, and a later tick connects and sends it.
  // When 10 expires, its rejection closes the object from inside that same tick.
  Make();
  sink->onEnd = [this](uint32_t sequence) {
    if (sequence == 1) comm->SendRequest(Message(10).Get(), sink.Get(), 1000);
    if (sequence == 10) comm->Close();
  };
  Script("refuse; send 1 1000; tick; accept; state 1; tick; adv 1000; tick");
  EXPECT_EQ("connect-refused rej:1:-1 connect send:10:1000 cancel:10 rej:10:-1 remove close detached:0",
            journal.Text());
  // The first object is closed by now, so the second half starts over with new fakes.
  journal.Clear();
  Make();
  // The cancel comes while the sink still holds the reply, and it wins over keep: the request is
  // gone, "kept" isn't noted, and the second reply finds nobody waiting.
  sink->during = [this] { comm->CancelRequest(1); };
  sink->keep = true;
  Script("state 1; send 1 1000; tick; resp 1; resp 1");
  EXPECT_EQ("connect send:1:1000 cancel:1 resp:1 no:1", journal.Text());
}

// Close finds the reply still with the sink and leaves that request alone. Once the sink returns
// and asks to keep it, the request is aborted, as there is nothing left that could end it later.
TEST_F(RequestCommTest, CloseDuringReplyAbortsAKeptRequestAfterTheReply) {
  Make();
  sink->keep = true;
  sink->during = [this] { comm->Close(); };
  Script("state 1; send 1 1000; tick; resp 1");
  EXPECT_EQ("connect send:1:1000 remove close detached:0 resp:1 abort:1:-1", journal.Text());
  EXPECT_EQ(0u, comm->PendingCount());
}

// The tick runs inside the sink's call, 5000 ms on and far past the time-out of 1000. It must pass
// over the request, or the sink would hear both a rejection and the reply.
TEST_F(RequestCommTest, ExpiryLeavesARequestWhoseReplyIsWithTheSink) {
  Make();
  sink->during = [this] {
    platform::testclock::Advance(5000);
    uint32_t hint = 0;
    comm->OnTimePiece(&hint);
  };
  Script("state 1; send 1 1000; tick; resp 1");
  EXPECT_EQ("connect send:1:1000 resp:1", journal.Text());
  EXPECT_EQ(0u, comm->PendingCount());
}

}  // namespace

namespace {

// Dropped by its thread body at shut-down without a Close: the transport
// connection it held is closed, and no sink hears anything.
TEST_F(RequestCommTest, LastReleaseClosesTheConnectionQuietly) {
  Make();
  // Both requests are ended first, one by its reply and one by a cancel, so none is open at the
  // release.
  Script("state 1; send 1 1000; send 2 1000; tick; resp 1; cancel 2");
  journal.Clear();
  // Gives up the thread body's reference, which leaves the test's own as the last. Its release
  // writes just "close", without the "remove" and "detached" that a call to Close would add.
  body->Clear();
  comm = nullptr;
  EXPECT_EQ("close", journal.Text());
}

}  // namespace
