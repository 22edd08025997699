#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/tick.h"

namespace {

struct ElapsedCase {
  DWORD now, start, span;
  bool elapsed;
};

TEST(IsTimeElapsedAt, TableIncludingTheWrap) {
  const ElapsedCase cases[] = {
      {1000, 0, 1000, true},
      {999, 0, 1000, false},
      {5000, 1000, 4000, true},
      {4999, 1000, 4000, false},
      // start just before the 2^32 wrap, now just after it
      {0x00000010u, 0xFFFFFFF0u, 0x20u, true},
      {0x0000000Fu, 0xFFFFFFF0u, 0x20u, false},
      {0x00000100u, 0xFFFFFF00u, 0x100u, true},
      {0x000000FFu, 0xFFFFFF00u, 0x200u, false},
      {0x00000100u, 0xFFFFFF00u, 0x200u, true},
      // 0xFFFFFFFF means never, for either argument
      {0x12345678u, 0xFFFFFFFFu, 0u, false},
      {0x12345678u, 0x10000000u, 0xFFFFFFFFu, false},
      {0u, 0u, 0u, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsTimeElapsedAt(c.now, c.start, c.span), c.elapsed)
        << std::hex << "now=" << c.now << " start=" << c.start << " span=" << c.span;
  }
}

TEST(TickCount, StartsFarFromZeroAndRuns) {
  const DWORD t = GetTickCount();
  EXPECT_GT(t, 0x01000000u);
  EXPECT_EQ(timeGetTime() - t < 1000u, true);
}

// Tests that move the clock give it back to the tests after them.
class TestClock : public ::testing::Test {
 protected:
  platform::testclock::Scope clock;
};

TEST_F(TestClock, FreezeAdvanceAndCrossTheWrap) {
  platform::testclock::Freeze();
  platform::testclock::SetTick(0xFFFFFF00u);
  const DWORD start = GetTickCount();
  EXPECT_EQ(start, 0xFFFFFF00u);
  EXPECT_FALSE(IsTimeElapsed(start, 0x200));
  platform::testclock::Advance(0x1FF);
  EXPECT_EQ(GetTickCount(), 0x000000FFu);
  EXPECT_FALSE(IsTimeElapsed(start, 0x200));
  platform::testclock::Advance(1);
  EXPECT_TRUE(IsTimeElapsed(start, 0x200));
  EXPECT_FALSE(IsTimeElapsed(0xFFFFFFFFu, 0));
  platform::testclock::Thaw();
  EXPECT_FALSE(platform::testclock::IsFrozen());
  // Thawing keeps the value continuous.
  EXPECT_LT(static_cast<DWORD>(GetTickCount() - 0x100u), 1000u);
}

TEST_F(TestClock, AdvanceWakesAWaiter) {
  const uint64_t seen = platform::TickGeneration();
  std::thread t([] { platform::testclock::Advance(5); });
  // A generous real bound: the advance wakes the waiter long before it.
  const uint64_t now = platform::WaitTickChange(seen, 30000);
  t.join();
  EXPECT_NE(now, seen);
}

TEST(TestClockScope, PutsTheRealClockBack) {
  {
    platform::testclock::Scope scope;
    platform::testclock::Freeze();
    platform::testclock::SetTick(0xFFFFFFF0u);
    platform::testclock::Advance(0x40);
    EXPECT_EQ(GetTickCount(), 0x30u);
  }
  EXPECT_FALSE(platform::testclock::IsFrozen());
  const DWORD after = GetTickCount();
  EXPECT_GT(after, 0x01000000u);
  platform::testclock::Restore();  // again: the same running clock
  EXPECT_LT(static_cast<DWORD>(GetTickCount() - after), 1000u);
}

}  // namespace
