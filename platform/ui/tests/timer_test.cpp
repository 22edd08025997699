/*
 * Checks window and thread timers against a test clock that is frozen for the length of each test.
 * A test sets a timer, advances the clock and then pumps, since advancing alone runs no handler on
 * the test's thread. Window timers are counted as WM_TIMER in the recorder's log, while thread
 * timers report their ids through CALLBACK_Proc into Fired().
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/ui/tests/recorder.h"

using namespace uitest;
namespace testclock = platform::testclock;

namespace {

// What the thread timers' procedure saw.
std::vector<UINT_PTR>& Fired();

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    testclock::Freeze();
    // The list is a function static that outlives a test and the recorder's listener does not
    // empty it, so ids of an earlier test would remain.
    Fired().clear();
  }
  void TearDown() override { testclock::Thaw(); }
};

TEST_F(Timer, WindowTimerFiresOncePerPeriodOnTheTestClock) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  EXPECT_EQ(SetTimer(a, 1, 1000, nullptr), 1u);
  Log().clear();
  platform::ui::test::Pump();
  testclock::Advance(999);
  platform::ui::test::Pump();
  EXPECT_EQ(Count(a, WM_TIMER), 0);
  testclock::Advance(1);
  platform::ui::test::Pump();
  EXPECT_EQ(Count(a, WM_TIMER), 1);
  // However late the loop is, one message per firing, and the period starts
  // again from there.
  testclock::Advance(5000);
  platform::ui::test::Pump();
  EXPECT_EQ(Count(a, WM_TIMER), 2);
  // Counted from SetTimer, the late firing came at 6000, so the next is due at 7000 and 6999 is
  // still too early.
  testclock::Advance(999);
  platform::ui::test::Pump();
  EXPECT_EQ(Count(a, WM_TIMER), 2);
  ASSERT_TRUE(KillTimer(a, 1));
  EXPECT_FALSE(KillTimer(a, 1));
  testclock::Advance(10000);
  platform::ui::test::Pump();
  EXPECT_EQ(Count(a, WM_TIMER), 2);
}

TEST_F(Timer, SetTimerWithTheSameIdRestartsIt) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  SetTimer(a, 7, 100, nullptr);
  testclock::Advance(90);
  // The first call made the timer due at 100; this one, at 90, moves that to 190. Hence nothing at
  // 180 and one message at 190.
  SetTimer(a, 7, 100, nullptr);
  testclock::Advance(90);
  Log().clear();
  platform::ui::test::Pump();
  EXPECT_EQ(Count(a, WM_TIMER), 0);
  testclock::Advance(10);
  platform::ui::test::Pump();
  ASSERT_EQ(Count(a, WM_TIMER), 1);
  for (const Logged& l : Log())
    if (l.message == WM_TIMER) {
      EXPECT_EQ(l.wParam, 7u);
    }
}

std::vector<UINT_PTR>& Fired() {
  static std::vector<UINT_PTR> f;
  return f;
}

void CALLBACK_Proc(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
  EXPECT_EQ(hwnd, nullptr);
  EXPECT_EQ(message, WM_TIMER);
  Fired().push_back(id);
}

TEST_F(Timer, ThreadTimersGetTheirOwnIdsAndRunTheirProcedure) {
  const UINT_PTR a = SetTimer(nullptr, 0, 500, CALLBACK_Proc);
  const UINT_PTR b = SetTimer(nullptr, 0, 500, CALLBACK_Proc);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  testclock::Advance(500);
  platform::ui::test::Pump();
  // Both fall due at the same moment and run in the order they were set. Once a is killed, the
  // next period adds only b.
  EXPECT_EQ(Fired(), (std::vector<UINT_PTR>{a, b}));
  EXPECT_TRUE(KillTimer(nullptr, a));
  testclock::Advance(500);
  platform::ui::test::Pump();
  EXPECT_EQ(Fired(), (std::vector<UINT_PTR>{a, b, b}));
}

TEST_F(Timer, AMessageOfAKilledTimerRunsNothing) {
  const UINT_PTR id = SetTimer(nullptr, 0, 100, CALLBACK_Proc);
  testclock::Advance(100);
  MSG m{};
  // The message is taken off the queue before the kill, so only the dispatch is left to notice
  // that the timer is gone.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  KillTimer(nullptr, id);
  DispatchMessageW(&m);
  EXPECT_TRUE(Fired().empty());
}

TEST_F(Timer, TimersOfAnotherWindowOrThreadAreRefused) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  // Starts as 1 so that the 0 checked below must come from the refused call.
  UINT_PTR fromOther = 1;
  std::thread t([&] { fromOther = SetTimer(a, 1, 100, nullptr); });
  t.join();
  EXPECT_EQ(fromOther, 0u);
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(uintptr_t{77}), 1, 100, nullptr), 0u);
}

TEST_F(Timer, DestroyingAWindowEndsItsTimers) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  SetTimer(a, 1, 100, nullptr);
  DestroyWindow(a);
  EXPECT_FALSE(KillTimer(a, 1));
}

TEST_F(Timer, ShortPeriodsAreRaisedToTheMinimum) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  // A period of 0 becomes 10 ms: nothing at 9, one message at 10.
  SetTimer(a, 1, 0, nullptr);
  Log().clear();
  testclock::Advance(9);
  platform::ui::test::Pump();
  EXPECT_EQ(Count(a, WM_TIMER), 0);
  testclock::Advance(1);
  platform::ui::test::Pump();
  EXPECT_EQ(Count(a, WM_TIMER), 1);
}

TEST_F(Timer, GetMessageWakesForATimerWhenTheClockMoves) {
  HWND a = MakeTop(0, 0, 10, 10, WS_POPUP);
  SetTimer(a, 3, 1000, nullptr);
  // The clock may move before or after the main thread starts to wait; GetMessageW must return the
  // timer's message in either order.
  std::thread mover([] { testclock::Advance(1000); });
  MSG m{};
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  mover.join();
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 3u);
}

}  // namespace
