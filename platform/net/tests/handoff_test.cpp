// Sends handed to the reactor: a thread that handles a port's completions
// while more wait in the queue leaves its stream sends to the reactor. Each
// send then completes through a packet, in post order, whole, and the bytes
// reach the peer in order, also when a send is larger than the system takes
// at once; with nothing waiting in the queue a send goes out at once again.
#include <cstring>
#include <string>
#include <thread>

#include "platform/net/tests/nettest.h"

using namespace nettest;

namespace {

constexpr ULONG_PTR kHandoffClientKey = 0xC1, kHandoffServerKey = 0x5E, kOtherKey = 0x77;

class NetHandOff : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(nullptr, port);
    pair = Connect(port, kHandoffClientKey, kHandoffServerKey);
    // This thread becomes one that handles the port's completions.
    EXPECT_EQ(nullptr, Dequeue(port, 0).ov);
  }
  void TearDown() override {
    Close(pair);
    CloseHandle(port);
    NetTest::TearDown();
  }
  // Something else waits in the queue.
  void QueueOther() { ASSERT_TRUE(PostQueuedCompletionStatus(port, 0, kOtherKey, &other)); }
  // Reads `n` bytes on the client end.
  std::string ReadClient(size_t n) {
    std::string got(n, '\0');
    size_t at = 0;
    for (int spins = 0; at < n && spins < 100000; ++spins) {
      FD_SET r;
      FD_ZERO(&r);
      FD_SET(pair.client, &r);
      timeval tv{5, 0};
      if (select(0, &r, nullptr, nullptr, &tv) != 1) break;
      const int got1 = recv(pair.client, &got[at], static_cast<int>(n - at), 0);
      if (got1 <= 0) break;
      at += static_cast<size_t>(got1);
    }
    got.resize(at);
    return got;
  }
  HANDLE port = nullptr;
  Pair pair;
  OVERLAPPED other{};
};

std::string HandoffPattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed + (i >> 9)) & 0xFF);
  return s;
}

TEST_F(NetHandOff, SendsOfABusyThreadCompleteInOrderThroughTheReactor) {
  QueueOther();
  Io tx[4];
  std::string all;
  for (int i = 0; i < 4; ++i) {
    tx[i].data = HandoffPattern(10 + i * 3000, static_cast<unsigned>(i));
    all += tx[i].data;
    EXPECT_EQ(WSA_IO_PENDING, PostSend(pair.server, tx[i]));
  }
  EXPECT_TRUE(ReadClient(all.size()) == all);
  // The packet that waited first, then each send whole, in post order.
  Completion first = Dequeue(port);
  EXPECT_EQ(&other, first.ov);
  for (int i = 0; i < 4; ++i) {
    Completion c = Dequeue(port);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(&tx[i].ov, c.ov);
    EXPECT_EQ(kHandoffServerKey, c.key);
    EXPECT_EQ(tx[i].data.size(), c.bytes);
  }
  // Nothing waits now: a send goes out at once.
  Io last;
  last.data = "end";
  EXPECT_EQ(0, PostSend(pair.server, last));
  EXPECT_EQ(&last.ov, Dequeue(port).ov);
  EXPECT_EQ("end", ReadClient(3));
}

TEST_F(NetHandOff, AHandedSendLargerThanTheSystemTakesFinishesAsThePeerReads) {
  QueueOther();
  Io big;
  big.data = HandoffPattern(8u << 20, 7);
  EXPECT_EQ(WSA_IO_PENDING, PostSend(pair.server, big));
  // A send behind it from a thread that does not handle completions still
  // waits its turn.
  Io after;
  after.data = "after";
  std::thread poster([&] { EXPECT_EQ(WSA_IO_PENDING, PostSend(pair.server, after)); });
  poster.join();
  const std::string got = ReadClient(big.data.size() + after.data.size());
  ASSERT_EQ(big.data.size() + after.data.size(), got.size());
  EXPECT_TRUE(got.compare(0, big.data.size(), big.data) == 0);
  EXPECT_EQ("after", got.substr(big.data.size()));
  EXPECT_EQ(&other, Dequeue(port).ov);
  Completion c = Dequeue(port);
  EXPECT_EQ(&big.ov, c.ov);
  EXPECT_EQ(big.data.size(), c.bytes);
  EXPECT_EQ(&after.ov, Dequeue(port).ov);
}

TEST_F(NetHandOff, ASocketClosedWithHandedSendsAbortsThem) {
  QueueOther();
  // Fill the path so the handed send cannot finish before the close.
  Io big;
  big.data = HandoffPattern(16u << 20, 3);
  EXPECT_EQ(WSA_IO_PENDING, PostSend(pair.server, big));
  EXPECT_EQ(&other, Dequeue(port).ov);
  closesocket(pair.server);
  pair.server = INVALID_SOCKET;
  Completion c = Dequeue(port);
  EXPECT_EQ(&big.ov, c.ov);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), c.error);
}

}  // namespace
