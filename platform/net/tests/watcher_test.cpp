// Who carries readiness forward. A thread that waits for packets on an
// empty queue watches the descriptors itself; when it leaves to handle what
// it found and comes back within the grace, the reactor stays out of the
// epoll set, so a lone request is read by the thread that answers it, never
// handed over by a second wake-up. A thread that does not come back (busy
// for longer, or gone after its wait timed out) leaves the descriptors to
// the reactor again.
#include <future>
#include <string>
#include <thread>

#include "platform/net/tests/nettest.h"

using namespace nettest;

namespace {

constexpr ULONG_PTR kWatcherClientKey = 0xC1, kWatcherServerKey = 0x5E;

class NetWatcher : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(nullptr, port);
    pair = Connect(port, kWatcherClientKey, kWatcherServerKey);
    savedGrace = zepnet::test::SetWatcherGrace(0);
    zepnet::test::SetWatcherGrace(savedGrace);
  }
  void TearDown() override {
    zepnet::test::SetWatcherGrace(savedGrace);
    Close(pair);
    CloseHandle(port);
    NetTest::TearDown();
  }
  // Waits in GetQueuedCompletionStatusEx (watching the descriptors while the
  // queue is empty) for the packet of `ov`, skipping none.
  static bool TakeEx(HANDLE port, OVERLAPPED* ov) {
    OVERLAPPED_ENTRY entry{};
    ULONG taken = 0;
    return GetQueuedCompletionStatusEx(port, &entry, 1, &taken, kWaitMs, FALSE) && taken == 1 &&
           entry.lpOverlapped == ov;
  }
  HANDLE port = nullptr;
  Pair pair;
  long savedGrace = 0;
};

TEST_F(NetWatcher, ALoneRequestIsReadByTheThreadThatAnswersIt) {
  // A grace far longer than any pause of a loaded machine: what is measured
  // is who the readiness goes to, not how fast the thread comes back.
  zepnet::test::SetWatcherGrace(10 * 1000 * 1000);
  constexpr int kRounds = 300;
  const std::string request = "ping1234", answer = "pong5678";
  bool workerOk = true;
  std::promise<void> watched;
  std::thread worker([&] {
    // Until the worker first watches, the reactor does; a first wait that
    // times out hands the descriptors to the worker.
    OVERLAPPED_ENTRY entry{};
    ULONG taken = 0;
    if (GetQueuedCompletionStatusEx(port, &entry, 1, &taken, 1, FALSE)) workerOk = false;
    watched.set_value();
    for (int i = 0; i < kRounds && workerOk; ++i) {
      Io in;
      const int r = PostReceive(pair.server, in, request.size());
      if (r != 0 && r != WSA_IO_PENDING) workerOk = false;
      // Whether the bytes were there already or not, the packet comes back.
      if (!TakeEx(port, &in.ov) || in.data.substr(0, request.size()) != request) workerOk = false;
      Io out;
      out.data = answer;
      const int s = PostSend(pair.server, out);
      if (s != 0 && s != WSA_IO_PENDING) workerOk = false;
      if (!TakeEx(port, &out.ov)) workerOk = false;
    }
  });
  watched.get_future().wait();
  const size_t before = zepnet::test::ReactorQueuedCount(port);
  // The client's side: a request, then its whole answer, round after round.
  auto round = [&] {
    if (send(pair.client, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size()))
      return false;
    std::string got(answer.size(), '\0');
    size_t at = 0;
    while (at < got.size()) {
      FD_SET readable;
      FD_ZERO(&readable);
      FD_SET(pair.client, &readable);
      timeval tv{5, 0};
      if (select(0, &readable, nullptr, nullptr, &tv) != 1) return false;
      const int n = recv(pair.client, &got[at], static_cast<int>(got.size() - at), 0);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return got == answer;
  };
  int rounds = 0;
  while (rounds < kRounds && round()) ++rounds;
  worker.join();  // a failed round leaves the worker to its time-outs
  EXPECT_EQ(kRounds, rounds);
  EXPECT_TRUE(workerOk);
  // The worker's grace to come back is 200 us of real time: on a machine
  // busy with other work a thread can be kept off its core that long, and
  // then one round goes through the reactor as it should. Without the grace
  // 7 to 17 of the rounds did; one in a hundred is the bound.
  EXPECT_LE(zepnet::test::ReactorQueuedCount(port) - before, static_cast<size_t>(kRounds / 100));
}

// How the thread that watched last leaves and stays away.
enum class Leaves { ToHandleAPacket, AfterItsWaitTimedOut };

class NetWatcherAway : public NetWatcher, public ::testing::WithParamInterface<Leaves> {};

TEST_P(NetWatcherAway, TheReactorTakesTheDescriptorsBack) {
  zepnet::test::SetWatcherGrace(1000);
  const size_t before = zepnet::test::ReactorQueuedCount(port);
  OVERLAPPED posted{};
  std::thread watcher([&] {
    if (GetParam() == Leaves::ToHandleAPacket) {
      std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostQueuedCompletionStatus(port, 0, 0x77, &posted);
      });
      EXPECT_TRUE(TakeEx(port, &posted));
      poster.join();
    } else {
      OVERLAPPED_ENTRY entry{};
      ULONG taken = 0;
      EXPECT_FALSE(GetQueuedCompletionStatusEx(port, &entry, 1, &taken, 10, FALSE));
      EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), GetLastError());
    }
    // ... and does not come back: this thread ends here.
  });
  watcher.join();
  // A receive now waits; a thread that only takes packets (it never watches
  // the descriptors) still gets it once the bytes come.
  Io in;
  const int r = PostReceive(pair.server, in, 4);
  ASSERT_EQ(WSA_IO_PENDING, r);
  ASSERT_EQ(4, send(pair.client, "abcd", 4, 0));
  Completion c = Dequeue(port);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(&in.ov, c.ov);
  EXPECT_EQ("abcd", in.data.substr(0, 4));
  EXPECT_GT(zepnet::test::ReactorQueuedCount(port), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetWatcherAway, ::testing::Values(Leaves::ToHandleAPacket, Leaves::AfterItsWaitTimedOut));

}  // namespace
