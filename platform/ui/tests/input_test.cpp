/*
 * Checks how injected mouse and keyboard input reaches windows. The tests make windows with the
 * recorder helpers, inject input through the test calls, let Pump dispatch what was queued, and
 * then look for the messages in the shared log. The log is cleared after the setup, so that
 * messages from creating windows do not count. Capture and focus changes are checked without
 * pumping, since they reach the window during the call itself.
 */
#include <gtest/gtest.h>

#include "platform/ui/tests/recorder.h"

using namespace uitest;
namespace uit = platform::ui::test;
namespace testclock = platform::testclock;

namespace {

// Copies the matching entries in logged order, so the result stays valid after the log is cleared.
std::vector<Logged> Of(HWND hwnd, UINT message) {
  std::vector<Logged> out;
  for (const Logged& l : Log())
    if (l.hwnd == hwnd && l.message == message) out.push_back(l);
  return out;
}

// The child's client origin is (110, 120) on the screen, so (115, 125) becomes (5, 5). The press
// there adds no second move, as the cursor is already in place.
TEST(Input, MouseGoesToTheWindowUnderThePointInClientCoordinates) {
  HWND top = MakeTop(100, 100, 200, 100);
  HWND child = MakeChild(top, 1, 10, 20, 30, 30);
  Log().clear();
  uit::MouseMove(115, 125);
  uit::MouseButton(WM_LBUTTONDOWN, 115, 125);
  uit::MouseMove(250, 150);
  uit::Pump();
  auto moves = Of(child, WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 5);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), 5);
  auto downs = Of(child, WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].wParam & MK_LBUTTON, MK_LBUTTON);
  auto topMoves = Of(top, WM_MOUSEMOVE);
  ASSERT_EQ(topMoves.size(), 1u);
  // 250 - 100 = 150. The button is still held but nothing has the capture, so the move goes to the
  // window under the point with MK_LBUTTON set.
  EXPECT_EQ(GET_X_LPARAM(topMoves[0].lParam), 150);
  EXPECT_EQ(topMoves[0].wParam & MK_LBUTTON, MK_LBUTTON);
  POINT p{};
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 250);
}

TEST(Input, CaptureTakesTheMouseAnywhereWithNegativeClientPoints) {
  HWND top = MakeTop(100, 100, 200, 100);
  HWND child = MakeChild(top, 1, 10, 20, 30, 30);
  SetCapture(child);
  Log().clear();
  // Outside both windows: relative to the child's origin (110, 120) this is (-20, -25), so the
  // coordinates must be read as signed values.
  uit::MouseMove(90, 95);
  uit::Pump();
  auto moves = Of(child, WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), -20);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), -25);
  EXPECT_EQ(GetCapture(), child);
}

TEST(Input, CaptureChangesAreAnnounced) {
  HWND top = MakeTop(0, 0, 200, 100);
  HWND a = MakeChild(top, 1, 0, 0, 10, 10);
  HWND b = MakeChild(top, 2, 20, 0, 10, 10);
  Log().clear();
  EXPECT_EQ(SetCapture(a), nullptr);
  EXPECT_EQ(SetCapture(b), a);
  ReleaseCapture();
  // The window losing the capture is told who takes it: a hears of b, and b gets 0 because
  // ReleaseCapture names no successor.
  auto toA = Of(a, WM_CAPTURECHANGED);
  ASSERT_EQ(toA.size(), 1u);
  EXPECT_EQ(reinterpret_cast<HWND>(toA[0].lParam), b);
  auto toB = Of(b, WM_CAPTURECHANGED);
  ASSERT_EQ(toB.size(), 1u);
  EXPECT_EQ(toB[0].lParam, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  // A destroyed capture window hears of it too and the capture ends.
  SetCapture(a);
  Log().clear();
  DestroyWindow(a);
  EXPECT_EQ(Count(a, WM_CAPTURECHANGED), 1);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST(Input, MouseLeaveIsPostedOnceWhenTheCursorLeaves) {
  HWND top = MakeTop(0, 0, 200, 100);
  HWND child = MakeChild(top, 1, 10, 10, 30, 30);
  // Puts the cursor inside the child first; a request made while it is elsewhere would be answered
  // at once.
  uit::MouseMove(15, 15);
  TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, child, 0};
  ASSERT_TRUE(TrackMouseEvent(&t));
  Log().clear();
  uit::MouseMove(20, 20);
  uit::Pump();
  EXPECT_EQ(Count(child, WM_MOUSELEAVE), 0);
  uit::MouseMove(100, 50);
  // A second move outside the child must not bring another message: one request gives one
  // WM_MOUSELEAVE.
  uit::MouseMove(5, 5);
  uit::Pump();
  EXPECT_EQ(Count(child, WM_MOUSELEAVE), 1);
  // Asking while the cursor is elsewhere answers at once.
  Log().clear();
  ASSERT_TRUE(TrackMouseEvent(&t));
  uit::Pump();
  EXPECT_EQ(Count(child, WM_MOUSELEAVE), 1);
}

TEST(Input, TrackingCanBeCancelledAndChecksItsRequest) {
  HWND top = MakeTop(0, 0, 200, 100);
  uit::MouseMove(15, 15);
  TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, top, 0};
  TrackMouseEvent(&t);
  TRACKMOUSEEVENT cancel{sizeof cancel, TME_LEAVE | TME_CANCEL, top, 0};
  TrackMouseEvent(&cancel);
  Log().clear();
  uit::MouseMove(500, 500);
  uit::Pump();
  EXPECT_EQ(Count(top, WM_MOUSELEAVE), 0);
  // The size field is one byte short, so the request is refused; hover tracking and an unknown
  // window handle are refused below as well.
  TRACKMOUSEEVENT small{sizeof(small) - 1, TME_LEAVE, top, 0};
  EXPECT_FALSE(TrackMouseEvent(&small));
  TRACKMOUSEEVENT hover{sizeof hover, TME_HOVER, top, 0};
  EXPECT_FALSE(TrackMouseEvent(&hover));
  TRACKMOUSEEVENT gone{sizeof gone, TME_LEAVE, reinterpret_cast<HWND>(uintptr_t{99}), 0};
  EXPECT_FALSE(TrackMouseEvent(&gone));
}

TEST(Input, DoubleClicksNeedTheClassStyleAndTheTime) {
  // With the clock stopped, the presses fall at the same moment however slowly the test runs; only
  // Advance makes time pass.
  testclock::Freeze();
  HWND plain = MakeTop(0, 0, 100, 100);
  HWND dbl = MakeTop(200, 0, 100, 100, WS_POPUP | WS_VISIBLE, nullptr, CS_DBLCLKS);
  Log().clear();
  uit::ClickIn(plain, 5, 5);
  uit::ClickIn(plain, 5, 5);
  uit::ClickIn(dbl, 5, 5);
  uit::ClickIn(dbl, 5, 5);
  uit::ClickIn(dbl, 5, 5);  // a third press starts over
  testclock::Advance(600);
  uit::ClickIn(dbl, 5, 5);  // too late
  uit::Pump();
  EXPECT_EQ(Count(plain, WM_LBUTTONDOWN), 2);
  EXPECT_EQ(Count(plain, WM_LBUTTONDBLCLK), 0);
  EXPECT_EQ(Count(dbl, WM_LBUTTONDBLCLK), 1);
  // The four presses on dbl arrive as down, double click, down, down: the third starts a new pair,
  // and the fourth comes 600 ms later, too late to complete it.
  EXPECT_EQ(Count(dbl, WM_LBUTTONDOWN), 3);
  // The failed expectations above do not end the test, so the clock is always set going again for
  // the tests that follow.
  testclock::Thaw();
}

TEST(Input, KeysGoToTheFocusWindow) {
  HWND top = MakeTop(0, 0, 100, 100);
  HWND a = MakeChild(top, 1, 0, 0, 10, 10);
  HWND b = MakeChild(top, 2, 20, 0, 10, 10);
  Log().clear();
  SetFocus(a);
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(Count(a, WM_KILLFOCUS), 1);
  EXPECT_EQ(Count(b, WM_SETFOCUS), 1);
  uit::Key(WM_KEYDOWN, VK_SPACE);
  uit::Pump();
  EXPECT_EQ(Count(b, WM_KEYDOWN), 1);
  // The WM_CHAR comes from TranslateMessage in Pump, which turns the key press into a character.
  EXPECT_EQ(Count(b, WM_CHAR), 1);
  EXPECT_EQ(Count(a, WM_KEYDOWN), 0);
  // Disabling the focus window takes the focus away, and a disabled window cannot get it back:
  // SetFocus returns null and the focus stays empty.
  EnableWindow(b, FALSE);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(SetFocus(b), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST(Input, CursorsFromTheSystemAndFromModules) {
  HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW_ID));
  ASSERT_NE(arrow, nullptr);
  // Loading the same system cursor again gives the same handle, and an unknown id gives null.
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW_ID)), arrow);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(222)), nullptr);
  SetCursor(arrow);
  EXPECT_EQ(GetCursor(), arrow);
}

}  // namespace
