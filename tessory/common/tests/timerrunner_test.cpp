#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win32/tick.h"
#include "testing/waitfor.h"
#include "tessory/common/timerrunner.h"

namespace {

// Every case runs on a frozen process tick that only the test moves.
class TimerRunnerTest : public testing::Test {
 protected:
  void SetUp() override { platform::testclock::Freeze(); }
  void TearDown() override { platform::testclock::Thaw(); }

  // The ticks at which the calls started, and a function that records them
  // and then takes `workMs` of the test clock.
  std::function<void()> Recorder(DWORD workMs) {
    return [this, workMs] {
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_starts.push_back(GetTickCount());
      }
      if (workMs != 0) platform::testclock::Advance(workMs);
    };
  }
  size_t Calls() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_starts.size();
  }
  DWORD Start(size_t call) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_starts.at(call);
  }
  // Waits until the loop has finished call number `n` (counting from 1):
  // the recorded last tick is where the loop measures its wait from.
  void WaitLoopAfterCall(const CTimerRunner& t, size_t n, DWORD expectLast) {
    ASSERT_TRUE(WaitFor([&] { return Calls() >= n && t.GetLastTick() == expectLast; }));
  }
  // Gives the loop time to act on a clock that is not yet due; a call now
  // would be early.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

  std::mutex m_lock;
  std::vector<DWORD> m_starts;
};

// (mode, work per call, interval, the gap between call starts)
struct CadenceCase {
  bool highResolution;
  DWORD work;
  DWORD interval;
  DWORD gap;
};

TEST_F(TimerRunnerTest, Cadence) {
  const CadenceCase cases[] = {
      {true, 300, 1000, 1000},    // fixed rate
      {false, 300, 1000, 1300},   // fixed pause after each call
      {true, 0, 50, 50},          // short intervals
      {false, 0, 50, 50},
      {false, 1500, 1000, 2500},  // a long call still gets its pause
  };
  for (const CadenceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "highRes=" << c.highResolution << " work=" << c.work
                                    << " interval=" << c.interval);
    m_starts.clear();
    CTimerRunner t(c.highResolution);
    const DWORD t0 = GetTickCount();
    ASSERT_EQ(t.Start(0, Recorder(c.work), c.interval, 0), S_OK);
    // The first call comes at once, without the clock moving.
    ASSERT_TRUE(WaitFor([&] { return Calls() >= 1; }));
    EXPECT_EQ(Start(0), t0);
    for (size_t n = 1; n <= 3; ++n) {
      const DWORD callStart = Start(n - 1);
      WaitLoopAfterCall(t, n, c.highResolution ? callStart : callStart + c.work);
      const DWORD now = GetTickCount();
      const DWORD due = callStart + c.gap;
      if (static_cast<int32_t>(due - now) > 0) {
        platform::testclock::Advance(due - now - 1);
        Settle();
        EXPECT_EQ(Calls(), n) << "called before its time";
        platform::testclock::Advance(1);
      }
      ASSERT_TRUE(WaitFor([&] { return Calls() >= n + 1; }));
      EXPECT_EQ(Start(n), due);
    }
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
  }
}

// At a fixed rate a call that takes longer than the interval is followed at
// once, without the clock moving.
TEST_F(TimerRunnerTest, OverrunAtFixedRateCallsAgainAtOnce) {
  CTimerRunner t(true);
  std::function<void()> slow = Recorder(1500);
  std::function<void()> quick = Recorder(0);
  std::atomic<int> calls{0};
  const DWORD t0 = GetTickCount();
  ASSERT_EQ(t.Start(0, [&] { (++calls <= 3 ? slow : quick)(); }, 1000, 0), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Calls() >= 4; }));
  Settle();
  t.Stop();
  ASSERT_EQ(Calls(), 4u);
  for (size_t n = 0; n < 4; ++n) EXPECT_EQ(Start(n), t0 + 1500 * n);
}

TEST_F(TimerRunnerTest, StopDuringALongWaitReturnsAtOnce) {
  for (DWORD interval : {60000u, INFINITE}) {
    m_starts.clear();
    CTimerRunner t(false);
    ASSERT_EQ(t.Start(0, Recorder(0), interval, 0), S_OK);
    ASSERT_TRUE(WaitFor([&] { return Calls() == 1; }));
    // The clock is frozen: only the stop can end this wait.
    const auto before = std::chrono::steady_clock::now();
    t.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(Calls(), 1u);
  }
}

TEST_F(TimerRunnerTest, StopWaitsForTheCallInProgress) {
  CTimerRunner t(true);
  std::atomic<bool> inCall{false}, release{false}, callEnded{false};
  ASSERT_EQ(t.Start(0,
                    [&] {
                      inCall = true;
                      while (!release) std::this_thread::yield();
                      callEnded = true;
                    },
                    1000, 0),
            S_OK);
  ASSERT_TRUE(WaitFor([&] { return inCall.load(); }));
  std::thread stopper([&] { t.Stop(); });
  ASSERT_TRUE(WaitFor([&] { return t.IsStopRequested(); }));
  release = true;
  stopper.join();
  EXPECT_TRUE(callEnded.load());
  EXPECT_FALSE(t.IsRunning());
}

TEST_F(TimerRunnerTest, AnExceptionDoesNotEndTheLoop) {
  CTimerRunner t(true);
  std::atomic<int> calls{0};
  ASSERT_EQ(t.Start(0,
                    [&] {
                      ++calls;
                      throw std::runtime_error("tick");
                    },
                    100, 0),
            S_OK);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(WaitFor([&] { return calls.load() >= n; }));
    platform::testclock::Advance(100);
  }
  ASSERT_TRUE(WaitFor([&] { return calls.load() >= 4; }));
  t.Stop();
}

TEST_F(TimerRunnerTest, SecondStartIsRefusedAndARestartWorks) {
  CTimerRunner t(true);
  ASSERT_EQ(t.Start(0, Recorder(0), 1000, 500), S_OK);
  EXPECT_EQ(t.Start(0, Recorder(0), 10, 0), E_UNEXPECTED);
  ASSERT_TRUE(WaitFor([&] { return Calls() == 1; }));
  t.Stop();
  EXPECT_TRUE(t.IsStopRequested());
  ASSERT_EQ(t.Start(0, Recorder(0), 1000, 0), S_OK);
  EXPECT_FALSE(t.IsStopRequested());
  ASSERT_TRUE(WaitFor([&] { return Calls() == 2; }));
  t.Stop();
}

TEST_F(TimerRunnerTest, CadenceAcrossTheTickWrap) {
  platform::testclock::SetTick(0xFFFFFF00u);
  CTimerRunner t(true);
  ASSERT_EQ(t.Start(0, Recorder(0), 1000, 0), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Calls() == 1; }));
  WaitLoopAfterCall(t, 1, 0xFFFFFF00u);
  platform::testclock::Advance(999);
  Settle();
  EXPECT_EQ(Calls(), 1u);
  platform::testclock::Advance(1);
  ASSERT_TRUE(WaitFor([&] { return Calls() == 2; }));
  EXPECT_EQ(Start(1), 0xFFFFFF00u + 1000u);
  t.Stop();
}

TEST_F(TimerRunnerTest, StopFromInsideTheFunctionDoesNotHang) {
  CTimerRunner t(false);
  std::atomic<int> calls{0};
  ASSERT_EQ(t.Start(0,
                    [&] {
                      ++calls;
                      t.Stop();
                    },
                    0, 0),
            S_OK);
  ASSERT_TRUE(WaitFor([&] { return !t.IsRunning(); }));
  EXPECT_EQ(calls.load(), 1);
  t.Stop();
}

TEST_F(TimerRunnerTest, DroppedFromInsideTheFunction) {
  auto* t = new CTimerRunner(true);
  // The detached thread may outlive this test body: it touches only what
  // its function holds.
  auto calls = std::make_shared<std::atomic<int>>(0);
  ASSERT_EQ(t->Start(0,
                     [t, calls] {
                       ++*calls;
                       delete t;
                     },
                     0, 0),
            S_OK);
  ASSERT_TRUE(WaitFor([&] { return calls->load() == 1; }));
  Settle();
  EXPECT_EQ(calls->load(), 1);
}

TEST_F(TimerRunnerTest, DroppingTheRunnerStopsIt) {
  std::atomic<int> calls{0};
  {
    CTimerRunner t(true);
    ASSERT_EQ(t.Start(0, [&] { ++calls; }, 1000, 0), S_OK);
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
  }
  platform::testclock::Advance(5000);
  Settle();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
