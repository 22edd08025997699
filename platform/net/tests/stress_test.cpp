// Many sockets, many posts, several dequeuing threads: every post completes
// exactly once, with closes racing the traffic.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net/tests/nettest.h"

using namespace nettest;

namespace {

// One overlapped operation with a completion counter.
struct Op {
  OVERLAPPED ov{};
  std::vector<char> buffer;
  std::atomic<int> completions{0};
  bool isSend = false;
  SOCKET socket = INVALID_SOCKET;
};

}  // namespace

class NetStress : public NetTest {};

// Echo traffic: every server end echoes what it receives; every client sends
// a series of messages. Four threads dequeue. Each completion is counted on
// its operation; every operation must be seen once.
TEST_F(NetStress, EveryPostCompletesOnce) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  constexpr int kPairs = 24, kMessages = 60, kThreads = 4;
  constexpr size_t kMessage = 1500;
  std::vector<Pair> pairs;
  for (int i = 0; i < kPairs; ++i) pairs.push_back(Connect(port, 2 * i + 1, 2 * i + 2));

  std::mutex opsLock;
  std::vector<std::unique_ptr<Op>> ops;
  std::atomic<long> posted{0}, refused{0}, echoedBytes{0}, clientBytes{0};
  auto post = [&](SOCKET s, bool isSend, std::vector<char> data) -> Op* {
    auto op = std::make_unique<Op>();
    op->isSend = isSend;
    op->socket = s;
    op->buffer = std::move(data);
    Op* raw = op.get();
    {
      std::lock_guard<std::mutex> guard(opsLock);
      ops.push_back(std::move(op));
    }
    WSABUF b{static_cast<ULONG>(raw->buffer.size()), raw->buffer.data()};
    DWORD n = 0, flags = 0;
    int r = isSend ? WSASend(s, &b, 1, &n, 0, &raw->ov, nullptr) : WSARecv(s, &b, 1, &n, &flags, &raw->ov, nullptr);
    if (r == 0 || WSAGetLastError() == WSA_IO_PENDING) {
      ++posted;
    } else {
      raw->completions = -1000;  // no packet may come for it
      ++refused;
    }
    return raw;
  };
  auto serverOf = [&](ULONG_PTR key) { return pairs[(key - 1) / 2].server; };

  std::atomic<long> handled{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      while (!stop) {
        Completion c = Dequeue(port, 20);
        if (!c.ov) continue;
        Op* op = reinterpret_cast<Op*>(c.ov);  // ov is the first member
        ++op->completions;
        ++handled;
        if (!c.ok || op->isSend) continue;
        if (c.bytes == 0) continue;
        if (c.key % 2 == 0) {  // a server end: echo, then receive again
          echoedBytes += c.bytes;
          post(serverOf(c.key), true, std::vector<char>(op->buffer.begin(), op->buffer.begin() + c.bytes));
          post(serverOf(c.key), false, std::vector<char>(kMessage));
        } else {
          clientBytes += c.bytes;
          post(op->socket, false, std::vector<char>(kMessage));
        }
      }
    });
  }
  for (Pair& p : pairs) {
    post(p.server, false, std::vector<char>(kMessage));
    post(p.client, false, std::vector<char>(kMessage));
  }
  for (int m = 0; m < kMessages; ++m)
    for (Pair& p : pairs) post(p.client, true, std::vector<char>(kMessage, static_cast<char>(m)));

  const long total = static_cast<long>(kPairs) * kMessages * kMessage;
  for (int spins = 0; spins < 3000 && clientBytes < total; ++spins)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(total, clientBytes.load());
  EXPECT_EQ(total, echoedBytes.load());

  // Close everything while receives are outstanding; the workers keep
  // dequeuing the aborted completions.
  for (Pair& p : pairs) Close(p);
  EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
  for (int spins = 0; spins < 2000 && handled < posted; ++spins)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(posted.load(), handled.load());
  std::lock_guard<std::mutex> guard(opsLock);
  for (const auto& op : ops) {
    if (op->completions < 0) continue;  // refused at post: no packet
    EXPECT_EQ(1, op->completions.load());
  }
  CloseHandle(port);
}

// Posts on one socket while another thread closes it: each accepted post
// completes once, as data or as aborted.
TEST_F(NetStress, CloseRacingPosts) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  for (int round = 0; round < 30; ++round) {
    Pair p = Connect(port, 1, 2);
    constexpr int kPosts = 50;
    std::vector<Op> ops(kPosts);
    std::atomic<int> accepted{0};
    std::thread poster([&] {
      for (int i = 0; i < kPosts; ++i) {
        ops[i].buffer.assign(64, 'x');
        WSABUF b{64, ops[i].buffer.data()};
        DWORD n = 0, flags = 0;
        int r = (i % 2) ? WSASend(p.server, &b, 1, &n, 0, &ops[i].ov, nullptr)
                        : WSARecv(p.server, &b, 1, &n, &flags, &ops[i].ov, nullptr);
        if (r == 0 || WSAGetLastError() == WSA_IO_PENDING) {
          ++accepted;
        } else {
          ops[i].completions = -1000;
        }
      }
    });
    std::thread closer([&] {
      std::this_thread::yield();
      closesocket(p.server);
    });
    poster.join();
    closer.join();
    p.server = INVALID_SOCKET;
    for (int i = 0; i < accepted; ++i) {
      Completion c = Dequeue(port);
      ASSERT_NE(nullptr, c.ov);
      ++reinterpret_cast<Op*>(c.ov)->completions;
    }
    EXPECT_EQ(WAIT_TIMEOUT, Dequeue(port, 0).error);
    for (const Op& op : ops) {
      if (op.completions >= 0) {
        EXPECT_EQ(1, op.completions.load());
      }
    }
    Close(p);
    EXPECT_EQ(0u, zepnet::test::PendingOperationCount());
  }
  CloseHandle(port);
}
