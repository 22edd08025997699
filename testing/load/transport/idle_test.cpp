// Peers that hold on to the host without finishing anything, on the test
// clock: slow senders that announce the largest body and trickle it (each
// pins at most one block until the idle limit; what they pin is reported),
// peers that never read (their
// backlog of replies stays bounded), and half-open peers that stop answering
// the host's keep-alives. Time moves only when a test advances the clock and
// fires the idle timer, so the limits fall at exactly known steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/win32/tick.h"
#include "testing/load/transport/loadfixture.h"
#include "testing/load/transport/peerframe.h"
#include "testing/load/transport/peersocket.h"
#include "wirespan/wirecodes.h"

using loadtest::Background;
using loadtest::EchoHost;
using loadtest::WaitUntil;
using peerframe::Header;

namespace {

constexpr unsigned kWaitMs = 5000;
constexpr uint32_t kBlock = 1048576;

class Idle : public EchoHost {
 protected:
  // One idle period: the clock moves on, the idle check runs. With a
  // background running, its traffic moves on too before the next period (so
  // each of its connections stays active).
  void Step(Background* background = nullptr) {
    platform::testclock::Advance(TIMER_IDLE_PERIOD);
    connecter->OnTimer(TIMER_IDLE);
    if (background != nullptr) {
      const uint64_t seen = background->Answered();
      EXPECT_TRUE(WaitUntil([&] { return background->Answered() >= seen + 200; }));
    }
  }
};

std::vector<uint8_t> Body(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(k * 13 + seed + (k >> 11));
  return b;
}

TEST_F(Idle, SlowSendersPinAtMostOneBlockEachUntilTheIdleLimit) {
  platform::testclock::Freeze();
  constexpr int kSlow = 16;
  const std::vector<uint8_t> body = Body(peerframe::kMaxBody, 3);
  Header h;
  h.sequence = 9;
  const std::vector<uint8_t> message = peerframe::Message(h, body.data(), body.size());
  const loadtest::Usage before = Now();
  uint64_t peakBytes = 0;
  size_t peakLarge = 0;
  auto sample = [&] {
    const loadtest::Usage u = Now();
    peakBytes = std::max(peakBytes, u.BlockBytes() - std::min(u.BlockBytes(), before.BlockBytes()));
    peakLarge = std::max(peakLarge, u.largeBlocks - std::min(u.largeBlocks, before.largeBlocks));
    return u;
  };
  std::vector<int> fds;
  std::vector<size_t> at;
  for (int k = 0; k < kSlow; ++k) {
    fds.push_back(peersocket::Connect(port));
    ASSERT_GE(fds.back(), 0);
    ASSERT_TRUE(peersocket::SendAll(fds.back(), message.data(), peerframe::kHeaderSize, kWaitMs));
    at.push_back(peerframe::kHeaderSize);
    sample();
  }
  // A trickle: a few bytes at a time.
  auto trickle = [&](size_t bytes) {
    for (int k = 1; k < kSlow; ++k) {
      ASSERT_TRUE(peersocket::SendAll(fds[k], message.data() + at[k], bytes, kWaitMs));
      at[k] += bytes;
    }
  };
  for (int round = 0; round < 20; ++round) {
    trickle(3);
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Once the host took in what they sent (its blocks stop changing), each
  // holds at most one block, however large the body it announced.
  loadtest::Usage held = sample();
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const loadtest::Usage now = sample();
        const bool same = now.blocks == held.blocks;
        held = now;
        return same;
      },
      5000));
  const uint64_t pinnedBytes = held.BlockBytes() - std::min(held.BlockBytes(), before.BlockBytes());
  const size_t pinnedLarge = held.largeBlocks - std::min(held.largeBlocks, before.largeBlocks);
  EXPECT_LE(pinnedLarge, static_cast<size_t>(kSlow));
  EXPECT_LE(peakLarge, static_cast<size_t>(kSlow));
  EXPECT_LE(peakBytes, uint64_t{kSlow} * kBlock);
  const size_t peakKiB = loadtest::PeakResidentKiB();
  std::printf(
      "%d slow senders (each announced %u body bytes, sent at most %zu) pin %llu bytes in blocks (peak %llu); "
      "blocks in use: %s (before: %s); process peak resident %zu KiB\n",
      kSlow, peerframe::kMaxBody, at[1], static_cast<unsigned long long>(pinnedBytes),
      static_cast<unsigned long long>(peakBytes), held.DescribeBlocks().c_str(), before.DescribeBlocks().c_str(),
      peakKiB);
  RecordProperty("slow_sender_pinned_bytes", std::to_string(pinnedBytes));
  RecordProperty("slow_sender_peak_pinned_bytes", std::to_string(peakBytes));
  RecordProperty("peak_resident_kib", std::to_string(peakKiB));

  // Well-behaved traffic from here on: it must not notice the slow senders.
  Background background(port, 20);

  // The first finishes its body, slow as it was, and gets it back whole.
  ASSERT_TRUE(peersocket::SendAll(fds[0], message.data() + at[0], message.size() - at[0], 20000));
  Header reply;
  std::vector<uint8_t> got;
  ASSERT_TRUE(peersocket::ReadMessage(fds[0], &reply, &got, 20000));
  EXPECT_EQ(9u, reply.sequence);
  EXPECT_TRUE(got == body);

  // The others never finish: at the first idle check more than 300000 ms
  // after their last whole message (their accept), they are closed; the
  // bytes they keep trickling are not activity.
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    trickle(1);
    Step(&background);
    if (step < 6) {
      EXPECT_TRUE(peersocket::StillOpen(fds[1], 30));
    }
  }
  for (int fd : fds) {
    EXPECT_TRUE(peersocket::WaitClosed(fd, kWaitMs));
    peersocket::Close(fd);
  }
  const echoload::Result r = background.Finish();
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_GT(r.keepAlives, 0u);
  EXPECT_TRUE(Settled());
}

TEST_F(Idle, PeersThatNeverReadPinABoundedBacklog) {
  platform::testclock::Freeze();
  constexpr int kPeers = 4;
  constexpr int kRequests = 600;
  // Just above the smaller block class: each reply takes a block of the
  // largest class.
  const std::vector<uint8_t> body = Body(10240 - 27, 5);
  const loadtest::Usage before = Now();
  std::vector<int> fds;
  for (int k = 0; k < kPeers; ++k) {
    fds.push_back(peersocket::Connect(port, 4096));
    ASSERT_GE(fds.back(), 0);
  }
  std::vector<uint8_t> all;
  for (int i = 0; i < kRequests; ++i) {
    Header h;
    h.sequence = static_cast<uint32_t>(i + 1);
    peerframe::AppendMessage(&all, h, body.data(), body.size());
  }
  for (int fd : fds) ASSERT_TRUE(peersocket::SendAll(fd, all, 20000));
  // The host reads everything and answers all of it; what cannot be queued
  // any more is refused, the rest waits in the backlog.
  ASSERT_TRUE(WaitUntil([&] { return host->Answered() == uint64_t{kPeers} * kRequests; }, 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const loadtest::Usage held = Now();
  const uint64_t pinned = held.BlockBytes() - std::min(held.BlockBytes(), before.BlockBytes());
  std::printf("%d peers that never read pin %llu bytes in blocks (%llu KiB per peer); blocks in use: %s\n", kPeers,
              static_cast<unsigned long long>(pinned), static_cast<unsigned long long>(pinned / kPeers >> 10),
              held.DescribeBlocks().c_str());
  RecordProperty("never_read_pinned_bytes", std::to_string(pinned));
  // Bounded by the send window, not by what the peer sent: the replies that
  // fit the window and the ten sends past it wait, each in at most one
  // block; the rest were refused.
  const size_t perPeerLimit = SEND_WINDOW / (body.size() + peerframe::kHeaderSize) + SEND_OVER_WINDOW_LIMIT + 2;
  EXPECT_LE(pinned, uint64_t{kPeers} * perPeerLimit * kBlock);
  for (int fd : fds) EXPECT_TRUE(peersocket::StillOpen(fd, 10));

  // Nobody else notices: new connections are served meanwhile.
  Background background(port, 20);
  EXPECT_TRUE(WaitUntil([&] { return background.Answered() > 200; }));
  for (int step = 1; step <= 6; ++step) Step(&background);
  for (int fd : fds) {
    EXPECT_TRUE(peersocket::WaitClosed(fd, kWaitMs));
    peersocket::Close(fd);
  }
  const echoload::Result r = background.Finish();
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_TRUE(Settled());
}

// Reads every keep-alive that arrives within `ms` and answers each; how many.
int AnswerKeepAlives(int fd, unsigned firstMs, unsigned moreMs) {
  int answered = 0;
  Header h;
  std::vector<uint8_t> body;
  while (peersocket::ReadMessage(fd, &h, &body, answered == 0 ? firstMs : moreMs)) {
    if (h.kind != peerframe::kKindKeepAlive || h.code != 1 || h.reply != 0 || !body.empty()) return -1;
    Header answer;
    answer.kind = peerframe::kKindKeepAlive;
    answer.code = 1;
    answer.reply = 1;
    answer.sequence = h.sequence;
    if (!peersocket::SendAll(fd, peerframe::Message(answer, nullptr, 0), kWaitMs)) return -1;
    ++answered;
  }
  return answered;
}

TEST_F(Idle, HalfOpenPeersAreClosedAtTheIdleLimit) {
  platform::testclock::Freeze();
  Background background(port, 10);
  // A answers every keep-alive; B never answers (nor reads); C answers the
  // first two rounds and then falls silent.
  const int a = peersocket::Connect(port);
  const int b = peersocket::Connect(port);
  const int c = peersocket::Connect(port);
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0);
  for (int fd : {a, b, c}) {
    Header h;
    h.sequence = 1;
    ASSERT_TRUE(peersocket::SendAll(fd, peerframe::Message(h, nullptr, 0), kWaitMs));
    Header reply;
    std::vector<uint8_t> got;
    ASSERT_TRUE(peersocket::ReadMessage(fd, &reply, &got, kWaitMs));
  }
  for (int step = 1; step <= 8; ++step) {
    SCOPED_TRACE(step);
    Step(&background);
    EXPECT_GE(AnswerKeepAlives(a, kWaitMs, 30), 1);
    if (step <= 2) {
      EXPECT_GE(AnswerKeepAlives(c, kWaitMs, 30), 1);
    }
    // B's last activity was at 0 ms: it is closed at 360000, not at 300000.
    if (step == 5) {
      EXPECT_TRUE(peersocket::StillOpen(b, 50));
    }
    if (step == 6) {
      EXPECT_TRUE(peersocket::WaitClosed(b, kWaitMs));
    }
    // C's last was its answer at 120000: closed at 480000.
    if (step == 7) {
      EXPECT_TRUE(peersocket::StillOpen(c, 50));
    }
    if (step == 8) {
      EXPECT_TRUE(peersocket::WaitClosed(c, kWaitMs));
    }
  }
  // A is still served.
  EXPECT_TRUE(peersocket::StillOpen(a, 10));
  Header h;
  h.sequence = 2;
  ASSERT_TRUE(peersocket::SendAll(a, peerframe::Message(h, nullptr, 0), kWaitMs));
  Header reply;
  std::vector<uint8_t> got;
  for (;;) {  // keep-alives of a late timer may come first
    ASSERT_TRUE(peersocket::ReadMessage(a, &reply, &got, kWaitMs));
    if (reply.kind == peerframe::kKindData) break;
  }
  EXPECT_EQ(2u, reply.sequence);
  for (int fd : {a, b, c}) peersocket::Close(fd);
  const echoload::Result r = background.Finish();
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_TRUE(Settled());
}

}  // namespace
