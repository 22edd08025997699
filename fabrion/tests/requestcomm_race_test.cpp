// The request-tracking connection with replies arriving on another thread
// while the caller cancels, closes or the tick expires: every request ends
// at most once (exactly once unless cancelled), and nothing is left behind.
// Meant for the sanitizer builds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fabrion/requestcomm.h"
#include "fabrion/tests/commfakes.h"
#include "platform/win32/tick.h"

using namespace commfake;

namespace {

constexpr IpEndPoint kTarget{0x0A000001, 8000};
constexpr int kRounds = 300;

struct Rig {
  Journal journal;
  CQKPtr<CCenter> center = CreatePooled<CCenter>(&journal);
  CQKPtr<CSink> sink = CreatePooled<CSink>(&journal);
  CQKPtr<CRequestComm> comm;

  Rig() {
    center->nextState = COMM_STATE_CONNECTED;
    CQKPtr<IComm> made;
    EXPECT_EQ(S_OK, CreateRequestComm(nullptr, center.Get(), 16, kTarget, nullptr, nullptr, made.Put(), 1, 1));
    comm = CQKPtr<CRequestComm>(static_cast<CRequestComm*>(made.Get()));
  }
  void Tick() {
    uint32_t hint = 0;
    comm->OnTimePiece(&hint);
  }
  // The request is pending on the fake connection.
  void SendPending(uint32_t sequence, uint32_t timeout) {
    ASSERT_EQ(S_OK, comm->SendRequest(Message(sequence).Get(), sink.Get(), timeout));
    Tick();
    ASSERT_EQ(1u, journal.Count("send:" + Num(sequence) + ":" + Num(timeout)));
  }
  // What the transport does on its I/O worker when the reply arrives.
  void Reply(uint32_t sequence) {
    IResponseSink2* s = comm.Get();
    bool keep = false;
    s->OnResponse(center->current.Get(), Message(sequence).Get(), &keep);
  }
  size_t Ends(uint32_t sequence) {
    const std::string n = Num(sequence);
    return journal.Count("resp:" + n) + journal.Count("rej:" + n + ":-1") + journal.Count("abort:" + n + ":-1");
  }
};

// Runs `a` and `b` on two threads released together.
template <class A, class B>
void Together(A a, B b) {
  std::atomic<int> ready{0};
  auto wait = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread t1([&] {
    wait();
    a();
  });
  std::thread t2([&] {
    wait();
    b();
  });
  t1.join();
  t2.join();
}

TEST(RequestCommRace, CancelAgainstReply) {
  for (int round = 0; round < kRounds; ++round) {
    Rig rig;
    rig.sink->during = [] { std::this_thread::yield(); };
    rig.SendPending(1, 60000);
    Together([&] { rig.Reply(1); }, [&] { rig.comm->CancelRequest(1); });
    EXPECT_LE(rig.Ends(1), 1u);
    EXPECT_EQ(0u, rig.journal.Count("rej:1:-1") + rig.journal.Count("abort:1:-1"));
    EXPECT_EQ(0u, rig.comm->PendingCount());
    rig.comm->Close();
  }
}

TEST(RequestCommRace, CloseAgainstReply) {
  for (int round = 0; round < kRounds; ++round) {
    Rig rig;
    const bool keep = (round % 2) == 1;
    rig.sink->keep = keep;
    rig.sink->during = [] { std::this_thread::yield(); };
    rig.SendPending(1, 60000);
    Together([&] { rig.Reply(1); }, [&] { rig.comm->Close(); });
    // A kept request always ends with the close; one answered without
    // keepPending ends with whichever came first.
    if (keep)
      EXPECT_EQ(1u, rig.journal.Count("abort:1:-1"));
    else
      EXPECT_EQ(1u, rig.Ends(1));
    EXPECT_LE(rig.journal.Count("resp:1"), 1u);
    EXPECT_EQ(0u, rig.comm->PendingCount());
  }
}

TEST(RequestCommRace, ExpiryAgainstReply) {
  platform::testclock::Freeze();
  for (int round = 0; round < kRounds; ++round) {
    Rig rig;
    rig.sink->during = [] { std::this_thread::yield(); };
    rig.SendPending(1, 1000);
    platform::testclock::Advance(1000);
    Together([&] { rig.Reply(1); }, [&] { rig.Tick(); });
    EXPECT_EQ(1u, rig.Ends(1));
    EXPECT_EQ(0u, rig.comm->PendingCount());
    rig.comm->Close();
  }
  platform::testclock::Thaw();
}

// Many requests: a worker answers them in turn while the caller's thread
// ticks, cancels every third and finally closes.
TEST(RequestCommRace, WorkerRepliesWhileCallerTicksCancelsAndCloses) {
  constexpr uint32_t kCount = 400;
  Rig rig;
  for (uint32_t s = 1; s <= kCount; ++s)
    ASSERT_EQ(S_OK, rig.comm->SendRequest(Message(s).Get(), rig.sink.Get(), 60000));
  rig.Tick();
  ASSERT_EQ(kCount, rig.comm->PendingCount());
  Together(
      [&] {
        for (uint32_t s = 1; s <= kCount; ++s) rig.Reply(s);
      },
      [&] {
        for (uint32_t s = 1; s <= kCount; ++s) {
          if (s % 3 == 0) rig.comm->CancelRequest(s);
          if (s % 50 == 0) rig.Tick();
        }
        rig.comm->Close();
      });
  for (uint32_t s = 1; s <= kCount; ++s) {
    if (s % 3 == 0)
      EXPECT_LE(rig.Ends(s), 1u) << s;
    else
      EXPECT_EQ(1u, rig.Ends(s)) << s;
  }
  EXPECT_EQ(0u, rig.comm->PendingCount());
  EXPECT_EQ(0u, rig.comm->QueuedCount());
}

}  // namespace
