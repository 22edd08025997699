// The listener's attach gate, with the real processor and connection: once
// Close has returned (from a thread outside the sink) no OnAttached starts or
// runs for the entry; a sink closing the listener from inside its own
// OnAttached is not waited for.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "shared/pooled.h"
#include "wirespan/comm.h"
#include "wirespan/listener.h"
#include "wirespan/processor.h"
#include "wirespan/tests/rawpeer.h"
#include "wirespan/tests/recordingsinks.h"
#include "wirespan/tests/sockfixture.h"

using namespace socktest;
using recsink::CEventSink;
using recsink::Journal;

namespace {

constexpr auto kPatience = std::chrono::seconds(5);

class ListenerGate : public SockTest {
 protected:
  void SetUp() override {
    SockTest::SetUp();
    processors = CreatePooled<CProcessorManager>();
    comms = CreatePooled<CCommManager>();
    sink = CreatePooled<CEventSink>(&journal);
  }
  void TearDown() override {
    if (listener) {
      listener->Close();
      EXPECT_TRUE(WaitUntil([&] { return listener->PendingCount() == 0; }));
      listener = nullptr;
    }
    SockTest::TearDown();
    processors->Clear();
    comms->Clear();
  }
  uint16_t Open() {
    listener = CreatePooled<CListener>();
    IpEndPoint bound{};
    EXPECT_EQ(S_OK, listener->Open(Loopback(0), sink.Get(), comms.Get(), sockManager.Get(), processors.Get(),
                                   messageManager.Get(), 1, 1, &bound));
    return bound.port;
  }

  Journal journal;
  CQKPtr<CEventSink> sink;
  CQKPtr<CProcessorManager> processors;
  CQKPtr<CCommManager> comms;
  CQKPtr<CListener> listener;
};

}  // namespace

// The accept is being handled on a worker, decided and about to be
// announced, when another thread closes the listener: the close returns and
// the sink never hears of that connection, which is closed.
TEST_F(ListenerGate, AnAcceptBeingHandledWhenTheListenerClosesIsNeverAnnounced) {
  const uint16_t port = Open();
  std::atomic<bool> closeReturned{false};
  std::atomic<bool> attachedAfterClose{false};
  sink->onAttached = [&](IComm*) {
    if (closeReturned.load()) attachedAfterClose.store(true);
  };
  std::atomic<int> hooked{0};
  std::atomic<bool> hookDone{false};
  listener->SetBeforeAnnounceHook([&](ISock*) {
    if (hooked++ != 0) return;
    std::thread closer([&] {
      listener->Close();
      closeReturned.store(true);
    });
    closer.join();
    hookDone.store(true);
  });
  const int client = rawpeer::Connect(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(WaitUntil([&] { return hookDone.load(); }));
  EXPECT_TRUE(closeReturned.load());
  EXPECT_EQ(1, hooked.load());
  EXPECT_TRUE(rawpeer::WaitClosed(client, 5000));
  EXPECT_TRUE(WaitUntil([&] { return listener->PendingCount() == 0; }));
  EXPECT_FALSE(attachedAfterClose.load());
  EXPECT_EQ(0u, journal.Count("attached"));
  // Refused by the gate, the connection was never attached: no detach.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0u, journal.Count("detached 0"));
  rawpeer::Close(client);
}

// An accept that had passed the gate, about to be announced, when another
// thread closes the listener: that Close returns only once the sink's
// OnAttached for it has run, so nothing starts after Close has returned.
TEST_F(ListenerGate, CloseReturnsOnlyAfterAnAttachThatPassedTheGate) {
  const uint16_t port = Open();
  std::atomic<bool> closeReturned{false};
  std::atomic<int> attachedAfterClose{0};
  sink->onAttached = [&](IComm*) {
    if (closeReturned.load()) ++attachedAfterClose;
  };
  std::atomic<int> hooked{0};
  std::thread closer;
  listener->SetPassedGateHook([&](IComm*) {
    if (hooked++ != 0) return;
    closer = std::thread([&] {
      listener->Close();
      closeReturned.store(true);
    });
    // The gate is shut once the listener reads as closed; a Close that did
    // not wait for this announcement returns right after.
    EXPECT_TRUE(WaitUntil([&] { return listener->IsClosed(); }));
    WaitUntil([&] { return closeReturned.load(); }, 200);
  });
  const int client = rawpeer::Connect(port);
  ASSERT_GE(client, 0);
  EXPECT_TRUE(WaitUntil([&] { return closeReturned.load(); }));
  if (closer.joinable()) closer.join();
  EXPECT_EQ(1, hooked.load());
  EXPECT_EQ(0, attachedAfterClose.load());
  EXPECT_EQ(1u, journal.Count("attached"));  // passed the gate: told, and it stays
  EXPECT_FALSE(rawpeer::WaitClosed(client, 50));
  // Later clients are refused.
  const int late = rawpeer::Connect(port);
  if (late >= 0) {
    EXPECT_TRUE(rawpeer::WaitClosed(late, 5000));
    rawpeer::Close(late);
  }
  EXPECT_EQ(1u, journal.Count("attached"));
  rawpeer::Close(client);
  EXPECT_TRUE(WaitUntil([&] { return journal.Count("detached 0") == 1; }));
}

// The sink's OnAttached is held up (on a worker) when another thread closes
// the listener: Close waits for it and returns once it has completed; its
// connection stays and a later client is refused.
TEST_F(ListenerGate, CloseWaitsForAnAttachUnderWayOnAnotherThread) {
  const uint16_t port = Open();
  std::mutex holdUp;
  std::atomic<bool> inside{false};
  std::atomic<bool> done{false};
  sink->onAttached = [&](IComm*) {
    inside.store(true);
    std::lock_guard<std::mutex> wait(holdUp);
    done.store(true);
  };
  std::unique_lock<std::mutex> held(holdUp);
  const int first = rawpeer::Connect(port);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  auto closing = std::async(std::launch::async, [&] {
    const HRESULT hr = listener->Close();
    return std::make_pair(hr, done.load());
  });
  const bool early = closing.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
  held.unlock();
  EXPECT_FALSE(early) << "Close returned while the sink's OnAttached ran";
  ASSERT_EQ(std::future_status::ready, closing.wait_for(kPatience));
  const auto [hr, attachDone] = closing.get();
  EXPECT_EQ(S_OK, hr);
  EXPECT_TRUE(attachDone);
  EXPECT_EQ(1u, journal.Count("attached"));
  EXPECT_FALSE(rawpeer::WaitClosed(first, 50));  // accepted before: it stays
  const int late = rawpeer::Connect(port);
  if (late >= 0) {
    EXPECT_TRUE(rawpeer::WaitClosed(late, 5000));
    rawpeer::Close(late);
  }
  EXPECT_EQ(1u, journal.Count("attached"));
  rawpeer::Close(first);
  EXPECT_TRUE(WaitUntil([&] { return journal.Count("detached 0") == 1; }));
}

// A sink may close the listener from inside its own OnAttached, on the
// worker's thread: the close returns at once and that connection stays
// attached.
TEST_F(ListenerGate, TheSinkMayCloseTheListenerFromItsOwnAttach) {
  const uint16_t port = Open();
  std::atomic<bool> closed{false};
  sink->onAttached = [&](IComm*) {
    listener->Close();
    closed.store(true);
  };
  const int client = rawpeer::Connect(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(WaitUntil([&] { return closed.load(); }));
  EXPECT_EQ(1u, journal.Count("attached"));
  EXPECT_FALSE(rawpeer::WaitClosed(client, 50));
  EXPECT_TRUE(WaitUntil([&] { return listener->PendingCount() == 0; }));
  rawpeer::Close(client);
  EXPECT_TRUE(WaitUntil([&] { return journal.Count("detached 0") == 1; }));
}
