// Peers that never read against the echo host with the process's send budget
// as shipped, on the test clock: twenty of them, each asking for replies that
// take the largest block, pin no more than the budget's ceiling in all
// (printed) while well-behaved traffic beside them is served in full; once
// their backlogs have not moved for the stall time the expiry timer closes
// those that hold too much, and a slow reader that comes later gets every
// answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/tick.h"
#include "testing/load/transport/loadfixture.h"
#include "testing/load/transport/peerframe.h"
#include "testing/load/transport/peersocket.h"
#include "wirespan/sendbudget.h"
#include "wirespan/wirecodes.h"

using loadtest::Background;
using loadtest::EchoHost;
using loadtest::WaitUntil;
using peerframe::Header;

namespace {

constexpr unsigned kWaitMs = 20000;

std::vector<uint8_t> Body(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(k * 29 + seed + (k >> 9));
  return b;
}

class Unsent : public EchoHost {};

TEST_F(Unsent, TwentyPeersThatNeverReadPinAtMostTheCeiling) {
  platform::testclock::Freeze();
  constexpr int kPeers = 20;
  constexpr int kRequests = 16;
  // A reply of this body takes a block of the largest class.
  const std::vector<uint8_t> body = Body(600000, 7);
  CSendBudget& budget = CSendBudget::Instance();
  const loadtest::Usage before = Now();
  budget.ResetPeak();
  const uint64_t refusedBefore = budget.GetStats().refused;
  Background background(port, 10);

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
  // The host reads all of it and answers each; what the budget refuses is
  // dropped, the rest waits.
  const uint64_t answeredBefore = host->Answered();
  for (int fd : fds) ASSERT_TRUE(peersocket::SendAll(fd, all, kWaitMs));
  ASSERT_TRUE(WaitUntil([&] { return host->Answered() >= answeredBefore + uint64_t{kPeers} * kRequests; }, kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const CSendBudget::Stats held = budget.GetStats();
  const loadtest::Usage now = Now();
  const uint64_t blocks = now.BlockBytes() - std::min(now.BlockBytes(), before.BlockBytes());
  std::printf(
      "%d peers that never read (each asked %d replies of %zu bytes): %llu bytes held unsent (peak %llu; budget "
      "%llu, ceiling %llu), %llu sends refused; blocks in use %llu bytes (%s)\n",
      kPeers, kRequests, body.size(), static_cast<unsigned long long>(held.charged),
      static_cast<unsigned long long>(held.peak), static_cast<unsigned long long>(budget.Budget()),
      static_cast<unsigned long long>(budget.Ceiling()), static_cast<unsigned long long>(held.refused - refusedBefore),
      static_cast<unsigned long long>(blocks), now.DescribeBlocks().c_str());
  RecordProperty("never_read_unsent_peak_bytes", std::to_string(held.peak));
  EXPECT_LE(held.peak, budget.Ceiling());
  EXPECT_LE(held.peak, 40000000u);
  EXPECT_GT(held.refused, refusedBefore);
  for (int fd : fds) EXPECT_TRUE(peersocket::StillOpen(fd, 10));

  // Nothing of their backlogs moves: at the first expiry check after the
  // stall time those over their share or over the budget are closed, until
  // what is left holds no more than the shares. How much that leaves depends
  // on how the backlogs spread over the connections (which the peers' socket
  // buffers decide), so the check is that some were closed and the rest lies
  // within the budget.
  const uint64_t stallClosesBefore = held.stallCloses;
  platform::testclock::Advance(CSendBudget::kDrainStallMs - TIMER_EXPIRY_PERIOD);
  connecter->OnTimer(TIMER_EXPIRY);
  for (int fd : fds) EXPECT_TRUE(peersocket::StillOpen(fd, 10));
  EXPECT_EQ(stallClosesBefore, budget.GetStats().stallCloses);
  platform::testclock::Advance(TIMER_EXPIRY_PERIOD);
  connecter->OnTimer(TIMER_EXPIRY);
  EXPECT_TRUE(WaitUntil([&] { return budget.GetStats().stallCloses > stallClosesBefore; }, kWaitMs));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const uint64_t charged = budget.GetStats().charged;
        return charged < held.charged && charged <= budget.Budget();
      },
      kWaitMs))
      << budget.GetStats().charged;
  const uint64_t closed = budget.GetStats().stallCloses - stallClosesBefore;
  std::printf("after %u ms without draining: %llu closed, %llu bytes held unsent\n", CSendBudget::kDrainStallMs,
              static_cast<unsigned long long>(closed), static_cast<unsigned long long>(budget.GetStats().charged));
  EXPECT_GE(closed, 1u);

  // A slow reader asking one large thing at a time gets every answer whole.
  const int slow = peersocket::Connect(port, 4096);
  ASSERT_GE(slow, 0);
  for (uint32_t i = 1; i <= 4; ++i) {
    Header h;
    h.sequence = 1000 + i;
    ASSERT_TRUE(peersocket::SendAll(slow, peerframe::Message(h, body.data(), body.size()), kWaitMs));
    Header reply;
    std::vector<uint8_t> got;
    ASSERT_TRUE(peersocket::ReadMessage(slow, &reply, &got, kWaitMs)) << i;
    EXPECT_EQ(h.sequence, reply.sequence);
    EXPECT_TRUE(got == body);
  }
  peersocket::Close(slow);

  const echoload::Result r = background.Finish();
  EXPECT_TRUE(r.Clean()) << r.Describe();
  EXPECT_GT(r.answered, 0u);
  for (int fd : fds) peersocket::Close(fd);
  EXPECT_TRUE(Settled());
  EXPECT_TRUE(WaitUntil([&] { return budget.GetStats().charged == 0; })) << budget.GetStats().charged;
}

}  // namespace
