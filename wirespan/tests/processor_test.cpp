// The processor between a socket and its connection, and the timer
// processor on the task pool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/tick.h"
#include "wirespan/comm.h"
#include "wirespan/itimersink.h"
#include "wirespan/processor.h"
#include "wirespan/taskpool.h"
#include "wirespan/timerprocessor.h"
#include "wirespan/tests/fakesock.h"
#include "wirespan/tests/recordingsinks.h"

using fakesock::CFakeSock;
using recsink::CEventSink;
using recsink::CResponseSink;
using recsink::Journal;

namespace {

// Wires one processor between a fake socket and a real comm, then feeds it messages by hand.
// HandleReceived plays what arrived from the peer and HandleMessage what the local side raised,
// and the same kind of message can fare differently in the two. Results are read from the journal
// the sinks write to and from the fake socket's counters, so no test here needs a network.
class Processor : public ::testing::Test {
 protected:
  void SetUp() override {
    messages = CreatePooled<CMessageManager>();
    comms = CreatePooled<CCommManager>();
    processors = CreatePooled<CProcessorManager>();
    sock = CreatePooled<CFakeSock>(messages.Get());
    ASSERT_EQ(S_OK, comms->GetObject(IComm::Iid(), comm.PutVoid()));
    // The downcast holds because the object came from a CCommManager; the transport and version
    // pair are set through CComm itself.
    static_cast<CComm*>(comm.Get())->SetTransport(sock.Get());
    static_cast<CComm*>(comm.Get())->SetVersionPair(1, 1);
    ASSERT_EQ(S_OK, processors->GetObject(IProcessor::Iid(), processor.PutVoid()));
    events = CreatePooled<CEventSink>(&journal);
    processor->SetSock(sock.Get());
    processor.Query<IProcessorLink>()->SetComm(comm.Get());
    processor.Query<IProcessorLink>()->SetEventSink(events.Get());
  }
  // The references go before the managers are cleared, so the processor and comm can return to
  // their managers rather than outlive them.
  void TearDown() override {
    processor = nullptr;
    comm = nullptr;
    processors->Clear();
    comms->Clear();
    messages->Clear();
  }
  // Builds messages of every kind through the fake socket's control-message call; the kind
  // argument decides what it becomes, and the reply flag is set afterwards.
  CQKPtr<IMessage> Make(uint8_t kind, uint16_t code, bool reply = false, const void* body = nullptr,
                        uint32_t length = 0) {
    CQKPtr<IMessage> m;
    sock->CreateControlMessage(m.Put(), code, body, length, kind);
    m->SetReply(reply ? 1 : 0);
    return m;
  }

  // Declared first, hence destroyed last: the sinks keep a pointer to it.
  Journal journal;
  CQKPtr<CMessageManager> messages;
  CQKPtr<CCommManager> comms;
  CQKPtr<CProcessorManager> processors;
  CQKPtr<CFakeSock> sock;
  CQKPtr<IComm> comm;
  CQKPtr<IProcessor> processor;
  CQKPtr<CEventSink> events;
};

}  // namespace

TEST_F(Processor, ControlKindsFromThePeerCloseTheConnection) {
  auto sink = CreatePooled<CResponseSink>(&journal);
  CQKPtr<IMessage> r = Make(MESSAGE_KIND_DATA, 45);
  // A pending request gives a wrongly obeyed control message something to abort, which would show
  // in the journal and in PendingCount.
  ASSERT_EQ(S_OK, comm->SendRequest(r.Get(), sink.Get(), 0));
  // Whatever code a peer puts in a control message, it only closes the
  // connection: nothing is aborted, attached or detached by it.
  for (uint8_t kind : {uint8_t{1}, uint8_t{3}, uint8_t{255}}) {
    for (uint16_t code : {uint16_t{1}, uint16_t{3}, uint16_t{6}}) {
      // The same two-number body that a local CONTROL_TIMER message carries below, so a timer
      // started on the peer's word would have its arguments.
      const uint32_t timer[2] = {4, 0x7FFFFFFF};
      EXPECT_TRUE(FAILED(processor->HandleReceived(Make(kind, code, false, timer, sizeof timer).Get())));
    }
  }
  // Three kinds times three codes: each of the 9 refused messages posts a close of its own.
  EXPECT_EQ(9, sock->postedCloses);
  EXPECT_TRUE(journal.Lines().empty());
  EXPECT_EQ(1u, static_cast<CComm*>(comm.Get())->PendingCount());
  EXPECT_EQ(0u, CTaskPool::Instance().QueuedCount());
}

TEST_F(Processor, KeepAliveRequestsAreAnsweredAndRepliesAreNot) {
  EXPECT_EQ(S_OK, processor->HandleReceived(Make(MESSAGE_KIND_KEEPALIVE, 1, false).Get()));
  auto sent = sock->Sents();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(MESSAGE_KIND_KEEPALIVE, sent[0].Header().kind);
  EXPECT_EQ(1, sent[0].Header().reply);
  EXPECT_EQ(S_OK, processor->HandleReceived(Make(MESSAGE_KIND_KEEPALIVE, 1, true).Get()));
  // Still the one answer from before. If replies were answered too, two ends would send
  // keep-alives back and forth without end.
  EXPECT_EQ(1u, sock->Sents().size());
  // Other keep-alive codes are dropped.
  EXPECT_EQ(S_FALSE, processor->HandleReceived(Make(MESSAGE_KIND_KEEPALIVE, 2, false).Get()));
  EXPECT_EQ(1u, sock->Sents().size());
  // A failing answer closes.
  sock->sendResult = -10054;
  processor->HandleReceived(Make(MESSAGE_KIND_KEEPALIVE, 1, false).Get());
  EXPECT_EQ(1, sock->postedCloses);
}

TEST_F(Processor, ACloseOfASocketStillWaitingInAnAcceptIsNoDetach) {
  const int32_t accepting = SOCKET_STATE_ACCEPTING;
  // The body carries the socket's state at the close. No attach was ever reported for a socket
  // still accepting, so a detach would have no partner.
  EXPECT_EQ(S_OK, processor->HandleMessage(
                      Make(MESSAGE_KIND_CONTROL, CONTROL_CLOSED, false, &accepting, sizeof accepting).Get()));
  EXPECT_TRUE(journal.Lines().empty());
  // Unlinked all the same.
  EXPECT_EQ(S_FALSE, processor->HandleMessage(Make(MESSAGE_KIND_CONTROL, CONTROL_ACCEPTED).Get()));
}

TEST_F(Processor, AttachAndItsRefusal) {
  EXPECT_EQ(S_OK, processor->HandleMessage(Make(MESSAGE_KIND_CONTROL, CONTROL_ACCEPTED).Get()));
  EXPECT_EQ((std::vector<std::string>{"attached"}), journal.Lines());
  EXPECT_EQ(0, sock->postedCloses);
  // The sink's refusal comes back as the result of HandleMessage and also posts a close, the first
  // in this test.
  events->attachResult = E_FAIL;
  EXPECT_EQ(E_FAIL, processor->HandleMessage(Make(MESSAGE_KIND_CONTROL, CONTROL_CONNECTED).Get()));
  EXPECT_EQ(1, sock->postedCloses);
  // Close requested: posted; close now: closed at once.
  processor->HandleMessage(Make(MESSAGE_KIND_CONTROL, CONTROL_CLOSE).Get());
  EXPECT_EQ(2, sock->postedCloses);
  processor->HandleMessage(Make(MESSAGE_KIND_CONTROL, CONTROL_CLOSE_NOW).Get());
  // An immediate close is counted in closes, apart from the two posted ones (the refused attach
  // and the close request).
  EXPECT_EQ(1, sock->closes);
  // Timers are deferred.
  const uint32_t timer[2] = {4, 20};
  EXPECT_EQ(E_NOTIMPL, processor->HandleMessage(Make(MESSAGE_KIND_CONTROL, CONTROL_TIMER, false, timer, 8).Get()));
}

TEST_F(Processor, DataFailuresCloseTheConnection) {
  // A reply whose sink fails: the connection is closed.
  auto sink = CreatePooled<CResponseSink>(&journal);
  sink->result = E_FAIL;
  CQKPtr<IMessage> r = Make(MESSAGE_KIND_DATA, 45);
  uint32_t seq = 0;
  r->GetSequence(&seq);
  ASSERT_EQ(S_OK, comm->SendRequest(r.Get(), sink.Get(), 0));
  CQKPtr<IMessage> reply;
  sock->CreateReply(reply.Put(), r.Get(), nullptr, 0);
  // The same pair SetUp gave the comm, so the version is no reason for the failure and the sink's
  // result is what gets tested.
  reply->SetVersion(1, 1);
  EXPECT_EQ(E_FAIL, processor->HandleReceived(reply.Get()));
  EXPECT_EQ(1, sock->postedCloses);
}

namespace {

// Called on a pool thread while the test thread polls, hence the atomics.
class CCountingTimer : public ITimerSink {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ITimerSink>(this, iid, out);
  }
  HRESULT OnTimer(uint32_t id) override {
    // The id is stored before the count rises, so a test that has seen the new count also reads
    // the id that belongs to it.
    lastId.store(id);
    ++calls;
    if (onCall) onCall();
    return S_OK;
  }
  std::atomic<int> calls{0};
  std::atomic<uint32_t> lastId{0};
  // Not atomic, unlike the counters: it must be set before a timer can call OnTimer. Left empty,
  // it is skipped.
  std::function<void()> onCall;
};

}  // namespace

TEST(TimerProcessor, RunsUntilItsTargetGoesThenOnceMore) {
  auto messages = CreatePooled<CMessageManager>();
  ASSERT_EQ(S_OK, CTaskPool::Instance().Start());
  platform::testclock::Freeze();
  auto timers = CreatePooled<CTimerProcessor>();
  auto target = CreatePooled<CCountingTimer>();
  timers->SetTarget(target.Get());
  ASSERT_EQ(S_OK, timers->StartTimer(messages.Get(), 2, 60000));
  // Each period passes on the test clock; the wait may begin only after an
  // advance, so the clock moves again while no call has come.
  for (int i = 0; i < 3; ++i) {
    const int before = target->calls.load();
    // Up to 10 advances, each followed by at least 300 ms of polling, so a period gets some 3
    // seconds of real time before the assertion fails.
    for (int tries = 0; tries < 10 && target->calls.load() == before; ++tries) {
      platform::testclock::Advance(60000);
      for (int k = 0; k < 300 && target->calls.load() == before; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(before + 1, target->calls.load());
  }
  EXPECT_EQ(2u, target->lastId.load());
  // Target removed: the timer waits once more and ends without a call.
  timers->SetTarget(nullptr);
  const int calls = target->calls.load();
  platform::testclock::Advance(60000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The first advance ends the wait already under way; this second one would bring a call if the
  // timer had armed itself again.
  platform::testclock::Advance(60000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, target->calls.load());
  EXPECT_EQ(0u, CTaskPool::Instance().QueuedCount());
  // The pool stops before the manager is cleared, because the timer was handed that manager to
  // work with.
  CTaskPool::Instance().Stop();
  messages->Clear();
}

TEST(TimerProcessor, NothingRunsAfterThePoolStops) {
  auto messages = CreatePooled<CMessageManager>();
  ASSERT_EQ(S_OK, CTaskPool::Instance().Start());
  platform::testclock::Freeze();
  auto timers = CreatePooled<CTimerProcessor>();
  auto target = CreatePooled<CCountingTimer>();
  timers->SetTarget(target.Get());
  ASSERT_EQ(S_OK, timers->StartTimer(messages.Get(), 1, 6000));
  EXPECT_EQ(1u, CTaskPool::Instance().HeldCount());  // held, no thread waiting it out
  EXPECT_EQ(S_OK, CTaskPool::Instance().Stop());  // a held timer is dropped at once
  EXPECT_EQ(0u, CTaskPool::Instance().DetachedCount());
  // A hundred periods of 6000 ms, so a timer that had survived the stop would be long overdue.
  platform::testclock::Advance(600000);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(0, target->calls.load());
  // Dispatching after the stop queues nothing.
  EXPECT_EQ(1, timers->StartTimer(messages.Get(), 1, 6000));
  EXPECT_EQ(0u, CTaskPool::Instance().HeldCount());
  messages->Clear();
}

// The pool is one instance shared by the whole test program, so the first check also relies on
// earlier tests having matched their starts with stops. The count runs 0, 1, 2, 1, 0; S_OK marks
// the calls that really start or stop the pool, S_FALSE those that only change the count or find
// nothing to stop.
TEST(TaskPool, StartsAndStopsAreCounted) {
  EXPECT_TRUE(CTaskPool::Instance().IsStopping());
  EXPECT_EQ(S_OK, CTaskPool::Instance().Start());
  EXPECT_EQ(S_FALSE, CTaskPool::Instance().Start());
  EXPECT_FALSE(CTaskPool::Instance().IsStopping());
  EXPECT_EQ(S_FALSE, CTaskPool::Instance().Stop());
  EXPECT_FALSE(CTaskPool::Instance().IsStopping());
  EXPECT_EQ(S_OK, CTaskPool::Instance().Stop());
  EXPECT_TRUE(CTaskPool::Instance().IsStopping());
  // A stop too many leaves the count at 0 rather than below it, which is why the next Start is a
  // real one again.
  EXPECT_EQ(S_FALSE, CTaskPool::Instance().Stop());
  // And again.
  EXPECT_EQ(S_OK, CTaskPool::Instance().Start());
  EXPECT_EQ(S_OK, CTaskPool::Instance().Stop());
}
