// The listener's attach gate, with the real processor and connection: once
// Close has returned no OnAttached starts for the entry, and Close never
// waits for the event sink (which may hold up its own OnAttached on a lock
// of Close's caller, or close the listener from inside it).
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

// The sink's OnAttached waits for a lock that the closing thread holds:
// Close returns all the same, that OnAttached (begun before) completes once
// the lock is free and its connection stays; a later client is refused.
TEST_F(ListenerGate, CloseDoesNotWaitForASinkBlockedInItsAttach) {
  const uint16_t port = Open();
  std::mutex callersLock;
  std::atomic<bool> inside{false};
  sink->onAttached = [&](IComm*) {
    inside.store(true);
    std::lock_guard<std::mutex> wait(callersLock);
  };
  std::unique_lock<std::mutex> held(callersLock);
  const int first = rawpeer::Connect(port);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
  auto closing = std::async(std::launch::async, [&] { return listener->Close(); });
  const bool returned = closing.wait_for(kPatience) == std::future_status::ready;
  held.unlock();  // frees the sink either way, so a failure ends too
  ASSERT_TRUE(returned) << "Close waited for the sink";
  EXPECT_EQ(S_OK, closing.get());
  EXPECT_TRUE(WaitUntil([&] { return journal.Count("attached") == 1; }));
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
