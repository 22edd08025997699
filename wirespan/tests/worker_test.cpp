// The I/O workers with the real socket, processor and connection classes:
// the tick of worker 0, accepted connections and what a peer may send.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/testhooks.h"
#include "platform/net/winsock.h"
#include "platform/win32/tick.h"
#include "wirespan/comm.h"
#include "wirespan/ioworkers.h"
#include "wirespan/iocport.h"
#include "wirespan/listener.h"
#include "wirespan/messagemanager.h"
#include "wirespan/opcontext.h"
#include "wirespan/processor.h"
#include "wirespan/sockmanager.h"
#include "wirespan/taskpool.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/recordingsinks.h"
#include "wirespan/tests/sockfixture.h"
#include "wirespan/tests/wire.h"

using recsink::CEventSink;
using recsink::Journal;
using socktest::WaitUntil;

namespace {

// Collects the process tick of each call. The calls are made on a worker thread while the test
// body polls Count, so both sides take the lock.
class CTickCounter : public ITickSink {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ITickSink>(this, iid, out);
  }
  HRESULT OnTick() override {
    std::lock_guard<std::mutex> hold(lock);
    ticks.push_back(GetTickCount());
    return S_OK;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return ticks.size();
  }
  std::mutex lock;
  std::vector<uint32_t> ticks;  // the process tick at each call
};

class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    ASSERT_EQ(S_OK, workers.Start(1));
    ASSERT_EQ(S_OK, CTaskPool::Instance().Start());
    socks = CreatePooled<CSockManager>();
    messages = CreatePooled<CMessageManager>();
    processors = CreatePooled<CProcessorManager>();
    comms = CreatePooled<CCommManager>();
    events = CreatePooled<CEventSink>(&journal);
  }
  void TearDown() override {
    // This wait must come while the workers still run, because they are what takes completions off
    // the port. It ends once every registered socket is back in its manager's free list and no
    // operation context or pending operation remains.
    EXPECT_TRUE(WaitUntil([&] {
      return socks->GetFreeCount() == socks->GetRegisteredCount() && COpContext::LiveCount() == 0 &&
             zepnet::test::PendingOperationCount() == 0;
    }));
    CTaskPool::Instance().Stop();
    EXPECT_EQ(S_OK, workers.Stop());
    EXPECT_EQ(nullptr, GetCompletionPort());
    // The managers give up their pooled objects before the handle count is expected to be zero.
    socks->Clear();
    processors->Clear();
    comms->Clear();
    messages->Clear();
    EXPECT_EQ(0u, zepnet::test::OpenHandleCount());
    WSACleanup();
  }
  CQKPtr<CListener> Listen(IpEndPoint* bound) {
    CQKPtr<CListener> l = CreatePooled<CListener>();
    EXPECT_EQ(S_OK, l->Open(IpEndPoint{0x7F000001u, 0}, events.Get(), comms.Get(), socks.Get(), processors.Get(),
                            messages.Get(), 1, 1, bound));
    return l;
  }

  Journal journal;
  CIoWorkers workers;
  CQKPtr<CSockManager> socks;
  CQKPtr<CMessageManager> messages;
  CQKPtr<CProcessorManager> processors;
  CQKPtr<CCommManager> comms;
  CQKPtr<CEventSink> events;
};

}  // namespace

TEST_F(Workers, TheTickComesEveryPeriodWithoutTraffic) {
  // The clock is frozen before the sink is set, so from here the tick moves only through Advance
  // and a slow machine cannot add ticks.
  platform::testclock::Freeze();
  auto counter = CreatePooled<CTickCounter>();
  ASSERT_EQ(S_OK, workers.SetTickSink(counter.Get(), 200));
  // Each step past the period brings exactly one tick.
  for (size_t n = 1; n <= 5; ++n) {
    // The wait for count n comes before the next step; otherwise two steps could merge into one
    // tick. The step is 201 because the last check wants gaps above 200.
    platform::testclock::Advance(201);
    ASSERT_TRUE(WaitUntil([&] { return counter->Count() == n; })) << n;
  }
  // Half a period brings none; the other half (since the last tick) does.
  platform::testclock::Advance(100);
  // Nothing is checked between the two steps. A tick after the first would still be caught below,
  // since its gap to the fifth would be 100 instead of 201.
  platform::testclock::Advance(101);
  ASSERT_TRUE(WaitUntil([&] { return counter->Count() >= 6; }));
  // The sink is removed before the thaw, or running time could add a seventh tick.
  ASSERT_EQ(S_OK, workers.SetTickSink(nullptr, 0xFFFFFFFFu));
  platform::testclock::Thaw();
  std::lock_guard<std::mutex> hold(counter->lock);
  ASSERT_EQ(6u, counter->ticks.size());
  // The subtraction is unsigned, so a gap stays right even if the tick count wraps around between
  // two calls.
  for (size_t i = 1; i < counter->ticks.size(); ++i)
    EXPECT_GT(static_cast<uint32_t>(counter->ticks[i] - counter->ticks[i - 1]), 200u) << i;
}

TEST_F(Workers, WorkersNeedACountAndStartOnce) {
  // SetUp has already started `workers`, so this second start is refused.
  EXPECT_EQ(E_UNEXPECTED, workers.Start(1));
  // `other` never gets started: the zero count is refused, and setting a tick sink on it then
  // fails too.
  CIoWorkers other;
  EXPECT_EQ(E_INVALIDARG, other.Start(0));
  EXPECT_EQ(E_UNEXPECTED, other.SetTickSink(nullptr, 0));
}

// Control messages belong inside the process. A peer that sends them must lose its connection,
// with one detach reported and nothing left on the task pool.
TEST_F(Workers, AKindOneMessageFromThePeerClosesTheConnection) {
  IpEndPoint bound{};
  CQKPtr<CListener> l = Listen(&bound);
  const int peer = rawpeer::Connect(bound.port);
  ASSERT_GE(peer, 0);
  // Waiting for the attach first makes sure the peer's bytes meet a fully set up connection.
  ASSERT_TRUE(WaitUntil([&] { return journal.Count("attached") == 1; }));
  // A well-framed control message "socket closed", then one "timer".
  wiretest::Fields f;
  f.kind = MESSAGE_KIND_CONTROL;
  f.code = CONTROL_CLOSED;
  // Wire computes a valid checksum for both messages, so it is their kind that gets them refused
  // and not damaged framing.
  auto bytes = wiretest::Wire(f);
  f.code = CONTROL_TIMER;
  // Id 4 is the connect poll timer. The period of 0x7FFFFFFF ms is almost 25 days, so a timer that
  // was wrongly accepted could not have run out before the queue is checked.
  const uint32_t timer[2] = {4, 0x7FFFFFFFu};
  auto more = wiretest::Wire(f, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(timer),
                                                     reinterpret_cast<const uint8_t*>(timer) + 8));
  // Both messages go out in one send, so the second may already have arrived when the first is
  // refused.
  bytes.insert(bytes.end(), more.begin(), more.end());
  ASSERT_TRUE(rawpeer::SendAll(peer, bytes.data(), bytes.size()));
  EXPECT_TRUE(rawpeer::WaitClosed(peer, 5000));
  ASSERT_TRUE(WaitUntil([&] { return journal.Count("detached 0") == 1; }));
  EXPECT_EQ(0u, CTaskPool::Instance().QueuedCount());
  rawpeer::Close(peer);
  l->Close();
  l = nullptr;
}

TEST_F(Workers, AcceptedRequestsAreAnsweredAndTheListenersCloseDetachesNobody) {
  IpEndPoint bound{};
  CQKPtr<CListener> l = Listen(&bound);
  const int peer = rawpeer::Connect(bound.port);
  ASSERT_GE(peer, 0);
  // No request sink: the connection answers "not handled" with the sequence.
  wiretest::Fields f;
  // 4242 differs from the default of 7 in Fields, so finding it in the reply shows that it was
  // copied from this request.
  f.sequence = 4242;
  f.version = 1;
  auto bytes = wiretest::Wire(f, wiretest::Pattern(10));
  ASSERT_TRUE(rawpeer::SendAll(peer, bytes.data(), bytes.size()));
  uint8_t reply[28];
  // Exactly one header is read. The keep-alive reply below is parsed from the next byte on, which
  // works only if this reply has no body.
  ASSERT_TRUE(rawpeer::ReceiveExactly(peer, reply, sizeof reply, 5000));
  MESSAGE_HEADER h;
  std::memcpy(&h, reply, sizeof h);
  EXPECT_EQ(4242u, h.sequence);
  EXPECT_EQ(1, h.reply);
  EXPECT_EQ(MESSAGE_STATUS_NOT_HANDLED, h.status);
  // The checksum covers the first 24 bytes and is itself stored in the last 4, so it is left out
  // of its own sum.
  EXPECT_EQ(ComputeHeaderChecksum(reply, 24, kMessageHeaderChecksumSeed), h.checksum);
  // A keep-alive request is answered too.
  f.kind = MESSAGE_KIND_KEEPALIVE;
  f.code = 1;
  // Built without a body, so the announced length falls back to 0; the sequence is still 4242.
  bytes = wiretest::Wire(f);
  ASSERT_TRUE(rawpeer::SendAll(peer, bytes.data(), bytes.size()));
  ASSERT_TRUE(rawpeer::ReceiveExactly(peer, reply, sizeof reply, 5000));
  std::memcpy(&h, reply, sizeof h);
  EXPECT_EQ(MESSAGE_KIND_KEEPALIVE, h.kind);
  EXPECT_EQ(1, h.reply);
  // The listener closes: its 20 waiting accepts end without any detach;
  // the accepted connection stays.
  l->Close();
  ASSERT_TRUE(WaitUntil([&] { return l->PendingCount() == 0; }));
  l = nullptr;
  // A detach that must not happen cannot be waited for, so a late one gets 20 ms to reach the
  // journal before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0u, journal.Count("detached 0"));
  rawpeer::Close(peer);
  // The single detach comes only after the peer hangs up, which shows that the connection outlived
  // its listener.
  ASSERT_TRUE(WaitUntil([&] { return journal.Count("detached 0") == 1; }));
}
