/*
 * Runs leave tracking along its three routes: the system function, the common controls' function
 * and the polling timer. The function pointers belong to the whole process, so both fixtures put
 * the system's back in TearDown. The timer tests step the frozen clock by one period and then
 * pump, which lets the timer run and its posted WM_MOUSELEAVE reach the button.
 */
#include "zeptractrl/uikit/mouseleave.h"

#include "platform/ui/resource.h"
#include "zeptractrl/uikit/tests/kitfixture.h"
#include "zeptractrl/uikit/uibutton.h"

using namespace kittest;
namespace uit = platform::ui::test;
namespace testclock = platform::testclock;

namespace {

class Fallback : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    SetMouseTrackingFunctions(nullptr, nullptr);
    ASSERT_TRUE(stop.Create(WS_VISIBLE, bar, 211));
    stop.LoadPicture(platform::ui::ThisModuleInstance(), 234);
    // The bar lies 100 below the top of a window at (100, 100), so the button covers screen (133,
    // 207) to (151, 225). The covering window further down is placed by the same sums.
    MoveWindow(stop.GetSafeHwnd(), 33, 7, 18, 18, TRUE);
    Pump();
  }
  void TearDown() override {
    SetMouseTrackingFunctions(&::TrackMouseEvent, nullptr);
    KitTest::TearDown();
  }
  CUIButton stop;
};

TEST_F(Fallback, ATimerNoticesTheLeave) {
  uit::MouseMoveIn(stop.GetSafeHwnd(), 9, 9);
  Pump();
  EXPECT_EQ(stop.GetState(), CUIButton::kHover);
  testclock::Advance(kMouseLeavePollMs);
  Pump();
  EXPECT_EQ(stop.GetState(), CUIButton::kHover);  // still over it
  // The cursor goes to the bar, and the button itself gets no message; its hover lasts until the
  // next poll.
  uit::MouseMoveIn(bar, 200, 10);
  Pump();
  EXPECT_EQ(stop.GetState(), CUIButton::kHover);  // nobody told it yet
  testclock::Advance(kMouseLeavePollMs);
  Pump();
  EXPECT_EQ(stop.GetState(), CUIButton::kNormal);
  // The timer ended with the leave.
  EXPECT_FALSE(KillTimer(stop.GetSafeHwnd(), TME_LEAVE));
}

// The cursor stays inside the button's client rectangle here, so only the WindowFromPoint half of
// the timer's check can report the leave.
TEST_F(Fallback, ACoveringWindowCountsAsLeft) {
  uit::MouseMoveIn(stop.GetSafeHwnd(), 9, 9);
  Pump();
  // A window over the button (created later, so hit first among siblings
  // is the older one; use a top-level window instead).
  HWND cover = uitest::MakeTop(100 + 33, 100 + 100 + 7, 18, 18);
  ASSERT_NE(cover, nullptr);
  testclock::Advance(kMouseLeavePollMs);
  Pump();
  EXPECT_EQ(stop.GetState(), CUIButton::kNormal);
}

BOOL g_calls = 0;
BOOL FakeTracking(TRACKMOUSEEVENT*) {
  ++g_calls;
  return TRUE;
}

// Tests that change the process's tracking functions give the system's back.
class MouseLeave : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = 0; }
  void TearDown() override { SetMouseTrackingFunctions(&::TrackMouseEvent, nullptr); }
};

TEST_F(MouseLeave, TheCommonControlsTrackingStandsInForTheSystems) {
  SetMouseTrackingFunctions(nullptr, &FakeTracking);
  // A null window is enough, because the fake never looks at the request.
  TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, nullptr, 0};
  EXPECT_TRUE(TrackMouseLeave(&t));
  EXPECT_EQ(g_calls, 1);
  SetMouseTrackingFunctions(&FakeTracking, nullptr);
  EXPECT_TRUE(TrackMouseLeave(&t));
  EXPECT_EQ(g_calls, 2);
}

TEST_F(MouseLeave, TheFallbackChecksTheRequest) {
  SetMouseTrackingFunctions(nullptr, nullptr);
  HWND w = uitest::MakeTop(0, 0, 10, 10);
  // 15 is the largest cbSize the fallback turns down.
  TRACKMOUSEEVENT small{15, TME_LEAVE, w, 0};
  EXPECT_FALSE(TrackMouseLeave(&small));
  TRACKMOUSEEVENT hover{sizeof hover, TME_HOVER, w, 0};
  EXPECT_FALSE(TrackMouseLeave(&hover));
  TRACKMOUSEEVENT gone{sizeof gone, TME_LEAVE, reinterpret_cast<HWND>(uintptr_t{5}), 0};
  EXPECT_FALSE(TrackMouseLeave(&gone));
  EXPECT_FALSE(TrackMouseLeave(nullptr));
  TRACKMOUSEEVENT ok{sizeof ok, TME_LEAVE, w, 0};
  EXPECT_TRUE(TrackMouseLeave(&ok));
}

}  // namespace
