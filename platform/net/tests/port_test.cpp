// Completion ports: posted packets, time-outs, closing with waiters, and
// association rules.
#include <atomic>
#include <thread>
#include <vector>

#include "platform/net/tests/nettest.h"

using namespace nettest;

class NetPort : public NetTest {};

TEST_F(NetPort, PostedPacketsComeBackInOrder) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(nullptr, port);
  OVERLAPPED a{}, b{};
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 11, 0x1000, &a));
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 22, 0x2000, &b));
  // Zero bytes, key 0 and a null OVERLAPPED: the packet must still be delivered, and c.ok alone
  // tells it from a time-out, which also leaves ov null.
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
  Completion c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(11u, c.bytes);
  EXPECT_EQ(0x1000u, c.key);
  EXPECT_EQ(&a, c.ov);
  c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(22u, c.bytes);
  EXPECT_EQ(&b, c.ov);
  // A posted packet without OVERLAPPED is still a success.
  c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(nullptr, c.ov);
  EXPECT_TRUE(CloseHandle(port));
}

TEST_F(NetPort, TimeOutGivesNoPacket) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  // 0 only polls the queue, while 30 really blocks for a while; both must end the same way.
  for (DWORD ms : {0u, 30u}) {
    Completion c;
    c.ov = reinterpret_cast<OVERLAPPED*>(&c);  // must be cleared
    c = Dequeue(port, ms);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(nullptr, c.ov);
    EXPECT_EQ(WAIT_TIMEOUT, c.error);
  }
  EXPECT_TRUE(CloseHandle(port));
}

TEST_F(NetPort, CloseWakesEveryWaiter) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  constexpr int kWaiters = 4;
  std::atomic<int> started{0};
  // Sized before the threads start, so each waiter writes its own element without a lock and no
  // reallocation moves them. The results are read only after the joins.
  std::vector<Completion> results(kWaiters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      // Counted before the wait begins, so reaching kWaiters shows that the threads run, not that
      // they already block in Dequeue; the sleep below covers that gap.
      ++started;
      results[i] = Dequeue(port, INFINITE);
    });
  }
  while (started < kWaiters) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them block
  EXPECT_TRUE(CloseHandle(port));
  for (auto& t : threads) t.join();
  for (const Completion& c : results) {
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(nullptr, c.ov);
    EXPECT_EQ(ERROR_ABANDONED_WAIT_0, c.error);
  }
  // The handle is gone now.
  Completion c = Dequeue(port, 0);
  EXPECT_EQ(ERROR_INVALID_HANDLE, c.error);
  EXPECT_FALSE(PostQueuedCompletionStatus(port, 0, 0, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // A second close of the same handle must fail rather than succeed quietly.
  EXPECT_FALSE(CloseHandle(port));
}

TEST_F(NetPort, PacketsAreSharedAmongThreadsOnce) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  constexpr int kThreads = 4, kPackets = 4000;
  std::vector<OVERLAPPED> ovs(kPackets);
  // One counter per packet, all starting at zero. Atomics cannot be copied or moved, so the vector
  // gets its final size here.
  std::vector<std::atomic<int>> seen(kPackets);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        Completion c = Dequeue(port, kWaitMs);
        if (!c.ok) return;  // closed (or a time-out, which fails the count)
        // The distance from the start of the array is the packet's index: a packet posted with
        // &ovs[17] adds to seen[17]. This needs ovs to keep its storage while the threads run.
        ++seen[c.ov - ovs.data()];
      }
    });
  }
  for (int i = 0; i < kPackets; ++i) ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, 1, &ovs[i]));
  // Wait until every packet was taken, then close.
  for (int spins = 0; spins < 5000; ++spins) {
    // The sum only decides when to stop waiting. One packet taken twice and another lost would
    // also add up to 4000, so the check after the joins looks at each counter on its own. If the
    // rounds run out first, that check names the missing index.
    int total = 0;
    for (auto& s : seen) total += s.load();
    if (total == kPackets) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The close is what ends the threads' loops: their waits fail and they return, so it must come
  // before the joins.
  EXPECT_TRUE(CloseHandle(port));
  for (auto& t : threads) t.join();
  for (int i = 0; i < kPackets; ++i) EXPECT_EQ(1, seen[i].load()) << i;
}

TEST_F(NetPort, AssociationRules) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  SOCKET s = StreamSocket();
  EXPECT_EQ(port, CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), port, 7, 0));
  // Once only.
  EXPECT_EQ(nullptr, CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), port, 8, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // A new port for a socket in one call.
  SOCKET t = StreamSocket();
  HANDLE second = CreateIoCompletionPort(reinterpret_cast<HANDLE>(t), nullptr, 9, 0);
  ASSERT_NE(nullptr, second);
  EXPECT_NE(port, second);
  // Unknown socket, unknown port.
  EXPECT_EQ(nullptr, CreateIoCompletionPort(reinterpret_cast<HANDLE>(s + 1000), port, 1, 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // A socket's handle is given where a port belongs. The socket s is also associated already, yet
  // the expected error is the one for a bad handle, not the ERROR_INVALID_PARAMETER of a repeated
  // association.
  EXPECT_EQ(nullptr, CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), reinterpret_cast<HANDLE>(s), 1, 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(0, closesocket(s));
  EXPECT_EQ(0, closesocket(t));
  EXPECT_TRUE(CloseHandle(port));
  // The port made along with the association is a handle of its own and needs its own close, or
  // the open handle count in TearDown is not zero.
  EXPECT_TRUE(CloseHandle(second));
}

TEST_F(NetPort, SocketsOutliveTheirClosedPort) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  Pair p = Connect(port, 1, 2);
  Io rx;
  // Nothing has been sent, so the receive stays pending while the port is closed under it.
  EXPECT_EQ(WSA_IO_PENDING, PostReceive(p.server, rx, 16));
  EXPECT_TRUE(CloseHandle(port));
  // The receive's packet has nowhere to go; the close still ends it.
  EXPECT_EQ(1u, zepnet::test::PendingOperationCount());
  // Ends the pending receive while rx still exists, and brings the operation count back to zero
  // before TearDown checks it.
  Close(p);
}
