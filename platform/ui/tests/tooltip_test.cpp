/*
 * Drives a tooltip control with simulated mouse moves on a frozen clock and checks when it shows,
 * where it sits and which text it holds. The fixture builds an owner window, a child registered as
 * the first tool, and the tip itself. Tests register further tools with Add, rest the mouse with
 * Hover, let time pass with Wait and then ask Shown. The cursor test at the end stands apart and
 * needs none of this.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "platform/ui/tests/recorder.h"
#include "platform/ui/tests/widgettest.h"

using namespace uitest;
namespace uit = platform::ui::test;
namespace testclock = platform::testclock;

namespace {

class Tooltip : public ::testing::Test {
 protected:
  void SetUp() override {
    testclock::Freeze();
    owner_ = MakeTop(100, 100, 300, 200);
    tool_ = MakeChild(owner_, 1, 10, 10, 60, 30);
    // Read before the tool is added, because TTF_SUBCLASS replaces the window's procedure; the
    // removal test compares against this value.
    toolProc_ = GetWindowLongPtrW(tool_, GWLP_WNDPROC);
    tip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, owner_, nullptr,
                           nullptr, nullptr);
    ASSERT_NE(tip_, nullptr);
    // With TTF_IDISHWND the id is the tool's window handle and the whole window is the tool, so no
    // rectangle is given.
    EXPECT_TRUE(Add(TTF_IDISHWND | TTF_SUBCLASS, owner_, reinterpret_cast<UINT_PTR>(tool_), L"Play"));
    // Screen point (5, 5) lies outside the owner, which starts at (100, 100), so a test's first
    // Hover really enters the window.
    uit::MouseMove(5, 5);
    uit::Pump();
  }
  void TearDown() override {
    // Takes the child and the owned tip along, so neither is destroyed separately.
    DestroyWindow(owner_);
    uit::Pump();
    Log().clear();
    testclock::Thaw();
  }
  TOOLINFOW Info(UINT flags, HWND hwnd, UINT_PTR id, const wchar_t* text, RECT rect = RECT{0, 0, 0, 0}) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.uFlags = flags;
    ti.hwnd = hwnd;
    ti.uId = id;
    ti.rect = rect;
    // The field is not const. A test that reads text back points it at a writable buffer first.
    ti.lpszText = const_cast<wchar_t*>(text);
    return ti;
  }
  bool Add(UINT flags, HWND hwnd, UINT_PTR id, const wchar_t* text, RECT rect = RECT{0, 0, 0, 0}) {
    TOOLINFOW ti = Info(flags, hwnd, id, text, rect);
    return SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) != 0;
  }
  // The first pump handles pending mouse moves, so their delay starts at the present time; the
  // second delivers the timers that came due. Without the first, a delay could start only after
  // the clock had moved.
  void Wait(DWORD ms) {
    uit::Pump();
    testclock::Advance(ms);
    uit::Pump();
  }
  void Hover(HWND hwnd, int x, int y) {
    uit::MouseMoveIn(hwnd, x, y);
    uit::Pump();
  }
  bool Shown() { return IsWindowVisible(tip_) != FALSE; }

  HWND owner_ = nullptr;
  HWND tool_ = nullptr;
  HWND tip_ = nullptr;
  LONG_PTR toolProc_ = 0;
};

TEST_F(Tooltip, ShowsAYellowTipBelowTheCursorAfterTheMouseRests) {
  Hover(tool_, 5, 5);
  Wait(499);
  EXPECT_FALSE(Shown());
  Wait(1);
  ASSERT_TRUE(Shown());
  RECT r{};
  GetWindowRect(tip_, &r);
  // The owner is at (100, 100) and the tool at (10, 10) in it, both without borders, so the cursor
  // is at (115, 115) and the tip's top must lie between 131 and 147.
  const POINT cursor = uit::ScreenPoint(tool_, 5, 5);
  EXPECT_EQ(r.left, cursor.x);
  EXPECT_GE(r.top, cursor.y + 16);
  EXPECT_LE(r.top, cursor.y + 32);
  EXPECT_GT(r.right - r.left, 10);
  EXPECT_EQ(uit::PixelOf(tip_, 1, 1), RGB(255, 255, 225));
  RECT rc{};
  GetClientRect(tip_, &rc);
  EXPECT_TRUE(AnyPixel(tip_, rc, [](COLORREF c) { return Darkest(c) < 80; }));  // the text
  // Moving on inside the tool while shown keeps it.
  Hover(tool_, 8, 6);
  Wait(100);
  EXPECT_TRUE(Shown());
}

TEST_F(Tooltip, EachMoveStartsTheDelayAgain) {
  Hover(tool_, 5, 5);
  Wait(300);
  // The first move alone would show the tip at 500. This one, at 300, puts it off to 800, so it is
  // hidden at 600 and shown at 800.
  Hover(tool_, 20, 5);
  Wait(300);
  EXPECT_FALSE(Shown());
  Wait(200);
  EXPECT_TRUE(Shown());
}

TEST_F(Tooltip, HidesOnLeaveOnAClickAndAfterItsTime) {
  struct Case {
    const char* name;
    std::function<void()> act;
    DWORD then;
  };
  // The last number is how long to wait after the act: a click must hide the tip with no time
  // passing, while an untouched tip must be gone after 5000 ms.
  const Case cases[] = {
      {"leave", [this] { Hover(owner_, 200, 150); }, 100},
      {"click", [this] { uit::ClickIn(tool_, 5, 5); }, 0},
      {"time up", [] {}, 5000},
  };
  for (const Case& c : cases) {
    // Leaves the tool first, so that each case starts from a fresh entry and not from the state
    // the previous one ended in.
    Hover(owner_, 250, 150);
    Wait(200);
    Hover(tool_, 5, 5);
    Wait(500);
    ASSERT_TRUE(Shown()) << c.name;
    c.act();
    Wait(c.then);
    EXPECT_FALSE(Shown()) << c.name;
  }
  // After a click it stays hidden while the mouse stays on the tool.
  Hover(tool_, 6, 6);
  Wait(600);
  EXPECT_FALSE(Shown());
}

TEST_F(Tooltip, RectangleToolsTextUpdatesAndRemoval) {
  ASSERT_TRUE(Add(TTF_SUBCLASS, owner_, 7, L"Volume", RECT{200, 100, 260, 140}));
  EXPECT_EQ(SendMessageW(tip_, TTM_GETTOOLCOUNT, 0, 0), 2);
  EXPECT_FALSE(Add(TTF_SUBCLASS, owner_, 7, L"again"));  // one tool per window and id
  TOOLINFOW bad = Info(0, owner_, 9, L"x");
  bad.cbSize = 8;
  EXPECT_FALSE(SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&bad)));

  Hover(owner_, 150, 150);  // outside the rectangle
  Wait(600);
  EXPECT_FALSE(Shown());
  Hover(owner_, 210, 110);
  Wait(500);
  EXPECT_TRUE(Shown());
  RECT before{};
  GetWindowRect(tip_, &before);
  // The owner and id are enough to find the tool, so flags and rectangle stay empty. The tip is on
  // screen now and must widen within the call, as nothing is pumped before it is measured again.
  TOOLINFOW ti = Info(0, owner_, 7, L"Volume: 80 percent of the loudest");
  SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  RECT after{};
  GetWindowRect(tip_, &after);
  EXPECT_GT(after.right - after.left, before.right - before.left);

  // Removing the tool whose tip is showing also hides the tip, again without a pump.
  SendMessageW(tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_FALSE(Shown());
  EXPECT_EQ(SendMessageW(tip_, TTM_GETTOOLCOUNT, 0, 0), 1);
  TOOLINFOW play = Info(0, owner_, reinterpret_cast<UINT_PTR>(tool_), nullptr);
  SendMessageW(tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&play));
  EXPECT_EQ(GetWindowLongPtrW(tool_, GWLP_WNDPROC), toolProc_);  // the tool window's procedure back
}

// TTM_GETTEXTW copies a tool's text into the room given (wParam characters,
// the last for the terminating zero); an unknown tool gives an empty text.
TEST_F(Tooltip, GetTextGivesAToolsText) {
  ASSERT_TRUE(Add(0, owner_, 7, L"Volume", RECT{200, 100, 260, 140}));
  struct Case {
    UINT_PTR id;
    WPARAM room;
    const wchar_t* text;
  } cases[] = {
      {reinterpret_cast<UINT_PTR>(tool_), 64, L"Play"}, {7, 64, L"Volume"}, {7, 7, L"Volume"},
      {7, 4, L"Vol"},                                   {7, 1, L""},         {8, 64, L""},
  };
  for (const Case& c : cases) {
    wchar_t buffer[64];
    // The filler makes sure that an empty result was written by the control and was not there
    // before.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    TOOLINFOW ti = Info(0, owner_, c.id, nullptr);
    ti.lpszText = buffer;
    SendMessageW(tip_, TTM_GETTEXTW, c.room, reinterpret_cast<LPARAM>(&ti));
    EXPECT_STREQ(c.text, buffer) << c.id << " " << c.room;
  }
  TOOLINFOW ti = Info(0, owner_, 7, L"Volume: 80");
  SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  wchar_t buffer[64] = {};
  ti.lpszText = buffer;
  SendMessageW(tip_, TTM_GETTEXTW, 64, reinterpret_cast<LPARAM>(&ti));
  EXPECT_STREQ(L"Volume: 80", buffer);
}

TEST_F(Tooltip, AnInactiveTooltipShowsNothing) {
  SendMessageW(tip_, TTM_ACTIVATE, FALSE, 0);
  Hover(tool_, 5, 5);
  // Twice the usual delay, so the tip is held back by being inactive and not by time.
  Wait(1000);
  EXPECT_FALSE(Shown());
  SendMessageW(tip_, TTM_ACTIVATE, TRUE, 0);
  // Uses another point than before, so that the mouse really moves and a new delay of 500 starts.
  Hover(tool_, 6, 6);
  Wait(500);
  EXPECT_TRUE(Shown());
}

TEST_F(Tooltip, GoesWithItsOwnerAndForgetsDestroyedTools) {
  DestroyWindow(tool_);
  EXPECT_EQ(SendMessageW(tip_, TTM_GETTOOLCOUNT, 0, 0), 0);
  DestroyWindow(owner_);
  EXPECT_FALSE(IsWindow(tip_));
  // Keeps TearDown from passing on the handle of a window that is already destroyed.
  owner_ = nullptr;
}

TEST(Cursor, TheHandIsAStockCursor) {
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  ASSERT_NE(hand, nullptr);
  // Loading by number must give the very same handle as loading by name.
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)), hand);
  EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), hand);
}

}  // namespace
