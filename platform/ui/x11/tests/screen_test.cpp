// Windows on a real X display (a private Xvfb): they appear with their title
// and place, what they paint is on screen, and the display's mouse,
// keyboard and close requests come back as messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/ui/uitest.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "testing/screen/xserver.h"

// Xlib last: its macros (None, Bool) break gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using screentest::Server;
using screentest::WaitFor;
using screentest::XServer;

// The window is kept with each message because child and popup windows are made from the same
// class and share Proc, so one list can mix records from several windows.
struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Not owned: points at the running fixture's seen_ between SetUp and TearDown. While it is null,
// Proc still handles messages but records nothing.
std::vector<Seen>* g_seen = nullptr;
// Makes Proc take the capture on a left press. Reset in both SetUp and TearDown, so a test that
// sets it cannot affect the next one.
bool g_captureOnPress = false;

// Recording a message doesn't consume it: apart from WM_PAINT, everything goes on to
// DefWindowProcW. That is why a recorded WM_CLOSE still destroys the window.
LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // A message missing from this list is not recorded, so waiting for it with WaitMessage can
    // only time out. Add it here before testing for it.
    case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: case WM_MOUSEWHEEL: case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR:
    case WM_CLOSE: case WM_SETFOCUS: case WM_SIZE: case WM_MOVE: case WM_MOUSELEAVE:
      if (g_seen) g_seen->push_back(Seen{hwnd, message, wParam, lParam});
      break;
    default:
      break;
  }
  if (message == WM_LBUTTONDOWN && g_captureOnPress) SetCapture(hwnd);
  // The ownership check keeps a button-up in one window from dropping a capture that another
  // window holds.
  if (message == WM_LBUTTONUP && GetCapture() == hwnd) ReleaseCapture();
  // The tests rely on these colours. The class brush gives a red background, and the mark covers x
  // 10 to 49 and y 10 to 39, since a RECT's right and bottom edges are exclusive. So client point
  // (20, 20) is green and (100, 100) is red.
  if (message == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    RECT mark{10, 10, 50, 40};
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(dc, &mark, green);
    DeleteObject(green);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Place on the screen and size of the main window. The tests reach client point (x, y) on the root
// window as (kLeft + x, kTop + y).
constexpr int kLeft = 100, kTop = 120, kWidth = 200, kHeight = 150;
// Must spell the same text as the wide title given to CreateWindowExW in SetUp: U+2713 is the
// bytes E2 9C 93 in UTF-8. If the two differ, the wait there cannot find the window.
const char kTitle[] = "screen test \xE2\x9C\x93";  // with a check mark: the title is UTF-8

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display nothing is created and hwnd_ stays null. This return doesn't skip the
    // test, so each test body starts with ZEP_REQUIRE_SCREEN before it touches Server() or xid_.
    if (!XServer::Available() || Server() == nullptr) return;
    g_seen = &seen_;
    g_captureOnPress = false;
    WNDCLASSW wc{};
    // Needed for the second of two quick presses to arrive as WM_LBUTTONDBLCLK; without this style
    // it would be another WM_LBUTTONDOWN.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"ScreenTestWindow";
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
    brush_ = wc.hbrBackground;
    ASSERT_NE(RegisterClassW(&wc), 0);
    hwnd_ = CreateWindowExW(0, L"ScreenTestWindow", L"screen test \u2713", WS_OVERLAPPED | WS_VISIBLE, kLeft, kTop,
                            kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    ASSERT_TRUE(platform::ui::screen::OnScreen());
    // Creating the window and its appearing on the display are separate steps, so this polls until
    // the title is found and the window is viewable. The lookup also leaves the X id in xid_ for
    // the tests.
    ASSERT_TRUE(WaitFor([&] {
      xid_ = Server()->FindWindowByTitle(kTitle);
      XServer::Geometry g;
      return xid_ != 0 && Server()->GetGeometry(xid_, &g) && g.viewable;
    }));
    // Client point (20, 20) lies in the green mark, so this waits for the first paint to show. The
    // result isn't asserted; the painting test checks the pixel itself.
    WaitFor([&] { return Server()->RootPixel(kLeft + 20, kTop + 20) == 0x00FF00; });
    // Shown, the window takes the keyboard: each test starts once it has.
    WaitFor([&] { return GetFocus() == hwnd_; });
    // Drops whatever creation, showing and focusing recorded, so that counts and first matches in
    // a test come from its own actions.
    seen_.clear();
  }

  // gtest also calls this when SetUp failed or returned early, hence the null checks. IsWindow
  // covers the tests whose window is already destroyed. The window goes before its class, because
  // a class with live windows can't be unregistered, and a class left registered would make the
  // next RegisterClassW fail.
  void TearDown() override {
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    platform::ui::test::Pump();
    UnregisterClassW(L"ScreenTestWindow", nullptr);
    if (brush_) DeleteObject(brush_);
    g_seen = nullptr;
    g_captureOnPress = false;
  }

  // Waits for `message` to `hwnd`; the first one seen.
  bool WaitMessage(HWND hwnd, UINT message, Seen* out = nullptr) {
    return WaitFor([&] {
      // Each poll scans from the start, so a message that arrived before the call counts too.
      // Clear seen_ before the action if an older message could match. On a timeout `out` is left
      // untouched.
      for (const Seen& s : seen_)
        if (s.hwnd == hwnd && s.message == message) {
          if (out) *out = s;
          return true;
        }
      return false;
    });
  }

  // Casts the server's untyped connection for direct Xlib calls. Server() must not be null, so
  // call it only after ZEP_REQUIRE_SCREEN.
  Display* D() const { return static_cast<Display*>(Server()->Connection()); }

  std::vector<Seen> seen_;
  HBRUSH brush_ = nullptr;
  HWND hwnd_ = nullptr;
  // X id of the top-level window behind hwnd_, used where a test acts on the window through Xlib
  // instead of the window functions.
  unsigned long xid_ = 0;
};

TEST_F(ScreenTest, WindowAppearsWithItsTitleAndPlaceAndFollowsMoves) {
  ZEP_REQUIRE_SCREEN();
  XServer::Geometry g;
  ASSERT_TRUE(Server()->GetGeometry(xid_, &g));
  EXPECT_EQ(g.x, kLeft);
  EXPECT_EQ(g.y, kTop);
  EXPECT_EQ(g.width, kWidth);
  EXPECT_EQ(g.height, kHeight);

  SetWindowTextW(hwnd_, L"renamed");
  EXPECT_TRUE(WaitFor([&] { return Server()->FindWindowByTitle("renamed") == xid_; }));

  MoveWindow(hwnd_, 300, 200, 120, 90, TRUE);
  EXPECT_TRUE(WaitFor([&] {
    return Server()->GetGeometry(xid_, &g) && g.x == 300 && g.y == 200 && g.width == 120 && g.height == 90;
  }));
  // Our own move coming back from the display sends nothing more.
  WaitFor([] { return false; }, 200);
  // The predicate above can't become true, so that wait just lets its time run out and gives any
  // echo a chance to arrive. MoveWindow accounts for one WM_SIZE; a second would mean the
  // display's report was taken for a new resize.
  int sizes = 0;
  for (const Seen& s : seen_) sizes += s.message == WM_SIZE;
  EXPECT_EQ(sizes, 1);

  ShowWindow(hwnd_, SW_HIDE);
  EXPECT_TRUE(WaitFor([&] { return Server()->GetGeometry(xid_, &g) && !g.viewable; }));
}

TEST_F(ScreenTest, TheDisplayMovingTheWindowIsHeardAsMoveAndSize) {
  ZEP_REQUIRE_SCREEN();
  XMoveResizeWindow(D(), xid_, 50, 60, 230, 170);
  // XSync flushes Xlib's output buffer and waits until the server has handled the requests.
  // Without it the request could sit in the buffer while the test waits for its effect.
  XSync(D(), False);
  Seen size{};
  ASSERT_TRUE(WaitMessage(hwnd_, WM_SIZE, &size));
  EXPECT_EQ(LOWORD(size.lParam), 230);
  EXPECT_EQ(HIWORD(size.lParam), 170);
  // GetWindowRect gives edges, not a size: 50 + 230 = 280 on the right and 60 + 170 = 230 at the
  // bottom.
  RECT r{};
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.top, 60);
  EXPECT_EQ(r.right, 280);
  EXPECT_EQ(r.bottom, 230);
}

TEST_F(ScreenTest, WhatIsPaintedIsOnScreenAndComesBackAfterExpose) {
  ZEP_REQUIRE_SCREEN();
  EXPECT_EQ(Server()->RootPixel(kLeft + 20, kTop + 20), 0x00FF00u);
  // Root pixels are compared as 0xRRGGBB, while RGB() puts red in the low byte. The brush made
  // with RGB(255, 0, 0) is therefore expected here as 0xFF0000.
  EXPECT_EQ(Server()->RootPixel(kLeft + 100, kTop + 100), 0xFF0000u);
  // Read back from the display.
  EXPECT_EQ(platform::ui::test::PixelOf(hwnd_, 20, 20), RGB(0, 255, 0));
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(platform::ui::test::ReadPixels(hwnd_, &rgba, &w, &h));
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  // Four bytes per pixel, rows of kWidth pixels without padding: client point (100, 100) starts at
  // (100 * 200 + 100) * 4 = 80400. That byte is red and the next is green.
  EXPECT_EQ(rgba[(100 * kWidth + 100) * 4 + 0], 255);
  EXPECT_EQ(rgba[(100 * kWidth + 100) * 4 + 1], 0);

  // Something else scribbles over the window, then the display asks for it
  // again: it comes back from the surface without a repaint.
  // (Again until it sticks: the window's first exposures may still be
  // coming in.)
  GC gc = XCreateGC(D(), xid_, 0, nullptr);
  // Blue is painted by neither Proc nor the class brush, so seeing it proves that the scribble
  // reached the screen.
  XSetForeground(D(), gc, 0x0000FF);
  ASSERT_TRUE(WaitFor([&] {
    XFillRectangle(D(), xid_, gc, 0, 0, kWidth, kHeight);
    XSync(D(), False);
    return Server()->RootPixel(kLeft + 20, kTop + 20) == 0x0000FFu;
  }));
  XFreeGC(D(), gc);
  // A zero width and height extend the cleared area to the window's far edges, and the final True
  // asks the server to send Expose events for it.
  XClearArea(D(), xid_, 0, 0, 0, 0, True);
  XSync(D(), False);
  EXPECT_TRUE(WaitFor([&] { return Server()->RootPixel(kLeft + 20, kTop + 20) == 0x00FF00u; }));
  EXPECT_EQ(Server()->RootPixel(kLeft + 100, kTop + 100), 0xFF0000u);

  // A large window goes on screen whole (in strips).
  MoveWindow(hwnd_, 0, 0, 1200, 700, TRUE);
  // (1190, 695) is close to the far corner of the 1200 by 700 window, so it turns red only once
  // the drawing has reached the end.
  EXPECT_TRUE(WaitFor([&] { return Server()->RootPixel(1190, 695) == 0xFF0000u; }));
  EXPECT_EQ(Server()->RootPixel(20, 20), 0x00FF00u);
}

// Pairs an X button number, 1 for left and 3 for right, with the messages its press and release
// should become.
struct ButtonCase {
  int button;
  UINT down, up;
};

TEST_F(ScreenTest, ClicksReachTheProcedureAtTheClientPoint) {
  ZEP_REQUIRE_SCREEN();
  const ButtonCase cases[] = {{1, WM_LBUTTONDOWN, WM_LBUTTONUP}, {3, WM_RBUTTONDOWN, WM_RBUTTONUP}};
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.button);
    seen_.clear();
    Server()->Click(c.button, kLeft + 30, kTop + 40);
    Seen down{}, up{};
    ASSERT_TRUE(WaitMessage(hwnd_, c.down, &down));
    ASSERT_TRUE(WaitMessage(hwnd_, c.up, &up));
    // The click was at a screen point, but lParam carries client coordinates: screen (130, 160)
    // less the window's corner (100, 120) is (30, 40). GetCursorPos below stays in screen
    // coordinates.
    EXPECT_EQ(GET_X_LPARAM(down.lParam), 30);
    EXPECT_EQ(GET_Y_LPARAM(down.lParam), 40);
    POINT p{};
    GetCursorPos(&p);
    EXPECT_EQ(p.x, kLeft + 30);
    EXPECT_EQ(p.y, kTop + 40);
  }
}

TEST_F(ScreenTest, ThePointerLeavingATrackedWindowIsHeard) {
  ZEP_REQUIRE_SCREEN();
  Server()->MoveTo(kLeft + 10, kTop + 10);
  ASSERT_TRUE(WaitMessage(hwnd_, WM_MOUSEMOVE));
  // Tracking has to be requested while the pointer is inside the window, hence the move and the
  // wait before it. The next move goes to x = 600, well past the right edge at 300.
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd_, 0};
  ASSERT_TRUE(TrackMouseEvent(&track));
  Server()->MoveTo(kLeft + kWidth + 300, kTop + 10);
  EXPECT_TRUE(WaitMessage(hwnd_, WM_MOUSELEAVE));
  POINT p{};
  GetCursorPos(&p);
  EXPECT_EQ(p.x, kLeft + kWidth + 300);
}

TEST_F(ScreenTest, TwoQuickClicksOnADoubleClickClassMakeADoubleClick) {
  ZEP_REQUIRE_SCREEN();
  Server()->DoubleClick(1, kLeft + 50, kTop + 50);
  Seen dbl{};
  ASSERT_TRUE(WaitMessage(hwnd_, WM_LBUTTONDBLCLK, &dbl));
  EXPECT_EQ(GET_X_LPARAM(dbl.lParam), 50);
}

TEST_F(ScreenTest, TheWheelTurnsBothWays) {
  ZEP_REQUIRE_SCREEN();
  Server()->MoveTo(kLeft + 60, kTop + 70);
  // X reports the wheel as button clicks, 4 for up and 5 for down, so one click of each should
  // give one positive and one negative delta.
  Server()->Click(4, kLeft + 60, kTop + 70);
  Server()->Click(5, kLeft + 60, kTop + 70);
  // WaitMessage would return at the first wheel message; this waits for both, so the order of the
  // deltas can be compared.
  ASSERT_TRUE(WaitFor([&] {
    int n = 0;
    for (const Seen& s : seen_) n += s.message == WM_MOUSEWHEEL;
    return n == 2;
  }));
  std::vector<int> deltas;
  for (const Seen& s : seen_)
    if (s.message == WM_MOUSEWHEEL) {
      deltas.push_back(GET_WHEEL_DELTA_WPARAM(s.wParam));
      EXPECT_EQ(GET_X_LPARAM(s.lParam), kLeft + 60);  // a screen point
      EXPECT_EQ(GET_Y_LPARAM(s.lParam), kTop + 70);
    }
  EXPECT_EQ(deltas, (std::vector<int>{WHEEL_DELTA, -WHEEL_DELTA}));
}

// One key press, possibly with modifiers. `vk` belongs to the last key in `keys`, the one whose
// messages are checked.
struct KeyCase {
  std::vector<unsigned long> keys;  // held in order, released in reverse
  UINT vk;
  wchar_t ch;  // 0: no WM_CHAR
};

TEST_F(ScreenTest, KeysBecomeKeyMessagesAndCharacters) {
  ZEP_REQUIRE_SCREEN();
  // The window took the focus when shown; it leaves and comes back.
  ASSERT_EQ(GetFocus(), hwnd_);
  // Giving the focus to the root window first makes hwnd_ lose it. With seen_ cleared after that,
  // the WM_SETFOCUS awaited below must come from the focus returning.
  XSetInputFocus(D(), DefaultRootWindow(D()), RevertToParent, CurrentTime);
  XSync(D(), False);
  ASSERT_TRUE(WaitFor([&] { return GetFocus() == nullptr; }));
  seen_.clear();
  XSetInputFocus(D(), xid_, RevertToParent, CurrentTime);
  XSync(D(), False);
  ASSERT_TRUE(WaitMessage(hwnd_, WM_SETFOCUS));
  EXPECT_EQ(GetFocus(), hwnd_);
  // Plain a and Shift+a share the virtual key 'A', because it names the key; only the WM_CHAR
  // differs, L'a' against L'A'.
  const KeyCase cases[] = {
      {{XK_a}, 'A', L'a'},
      {{XK_Shift_L, XK_a}, 'A', L'A'},
      {{XK_7}, '7', L'7'},
      {{XK_Return}, VK_RETURN, L'\r'},
      {{XK_Escape}, VK_ESCAPE, 0x1B},
      {{XK_Left}, 0x25 /* VK_LEFT */, 0},
      {{XK_F5}, VK_F1 + 4, 0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.vk);
    seen_.clear();
    for (unsigned long k : c.keys) Server()->KeyDown(k);
    for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) Server()->KeyUp(*it);
    ASSERT_TRUE(WaitFor([&] {
      for (const Seen& s : seen_)
        if (s.message == WM_KEYUP && s.wParam == c.vk) return true;
      return false;
    }));
    // Keeps the tested key's messages and every WM_CHAR. Shift's own key messages drop out because
    // their wParam differs, while a stray character from Left or F5 stays in and fails the
    // comparison.
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const Seen& s : seen_)
      if (s.wParam == c.vk || s.message == WM_CHAR) got.emplace_back(s.message, s.wParam);
    std::vector<std::pair<UINT, WPARAM>> want{{WM_KEYDOWN, c.vk}};
    if (c.ch) want.emplace_back(WM_CHAR, static_cast<WPARAM>(c.ch));
    want.emplace_back(WM_KEYUP, c.vk);
    EXPECT_EQ(got, want);
  }
}

TEST_F(ScreenTest, TheDisplaysFocusLeavesAndComesBackToTheWindowThatHadIt) {
  ZEP_REQUIRE_SCREEN();
  HWND child = CreateWindowExW(0, L"ScreenTestWindow", L"", WS_CHILD | WS_VISIBLE, 5, 5, 20, 20, hwnd_, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  XSetInputFocus(D(), xid_, RevertToParent, CurrentTime);
  XSync(D(), False);
  ASSERT_TRUE(WaitFor([&] { return GetFocus() == hwnd_; }));
  SetFocus(child);
  XSetInputFocus(D(), DefaultRootWindow(D()), RevertToParent, CurrentTime);
  XSync(D(), False);
  EXPECT_TRUE(WaitFor([&] { return GetFocus() == nullptr; }));
  // X is told only about the top-level window, so the child getting the focus back shows that the
  // window which last held it was remembered.
  XSetInputFocus(D(), xid_, RevertToParent, CurrentTime);
  XSync(D(), False);
  EXPECT_TRUE(WaitFor([&] { return GetFocus() == child; }));
}

TEST_F(ScreenTest, ADragKeepsReportingOutsideTheWindow) {
  ZEP_REQUIRE_SCREEN();
  g_captureOnPress = true;
  // Faster than the window can take the capture: the press's window hears
  // the drag, as the display reports it.
  Server()->Drag(kLeft + 20, kTop + 20, kLeft + 500, kTop + 400);
  Seen up{};
  ASSERT_TRUE(WaitMessage(hwnd_, WM_LBUTTONUP, &up));
  // Client coordinates run on past the window: screen (600, 520) less the corner (100, 120) is
  // (500, 400), although the client area is only 200 by 150.
  EXPECT_EQ(GET_X_LPARAM(up.lParam), 500);
  EXPECT_EQ(GET_Y_LPARAM(up.lParam), 400);
  bool movedOutside = false;
  for (const Seen& s : seen_)
    if (s.message == WM_MOUSEMOVE && GET_X_LPARAM(s.lParam) > kWidth) movedOutside = true;
  EXPECT_TRUE(movedOutside);
  // Proc gave up the capture while handling the button-up, before passing the message on.
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ScreenTest, TheCaptureWindowHearsThePointerEverywhere) {
  ZEP_REQUIRE_SCREEN();
  // As a pop-up menu: the capture taken without a button held.
  SetCapture(hwnd_);
  Server()->MoveTo(kLeft + 600, kTop + 30);
  Server()->Click(1, kLeft + 610, kTop + 35);
  Seen down{};
  ASSERT_TRUE(WaitMessage(hwnd_, WM_LBUTTONDOWN, &down));
  EXPECT_EQ(GET_X_LPARAM(down.lParam), 610);
  EXPECT_EQ(GET_Y_LPARAM(down.lParam), 35);
  ReleaseCapture();
  // Released, a press outside goes to no window of ours.
  seen_.clear();
  // The first click is outside and the second inside. WaitMessage returns the earliest press
  // recorded, so x = 30 rather than 620 shows that the outside press was not delivered.
  Server()->Click(3, kLeft + 620, kTop + 35);
  Server()->Click(3, kLeft + 30, kTop + 35);
  Seen inside{};
  ASSERT_TRUE(WaitMessage(hwnd_, WM_RBUTTONDOWN, &inside));
  EXPECT_EQ(GET_X_LPARAM(inside.lParam), 30);
}

TEST_F(ScreenTest, TheWindowManagersCloseRequestClosesTheWindow) {
  ZEP_REQUIRE_SCREEN();
  Server()->CloseWindow(xid_);
  ASSERT_TRUE(WaitMessage(hwnd_, WM_CLOSE));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(hwnd_); }));  // DefWindowProcW destroys it
  // Checks the display's side as well: asking for the geometry fails once the X window itself is
  // gone.
  EXPECT_TRUE(WaitFor([&] {
    XServer::Geometry g;
    return !Server()->GetGeometry(xid_, &g);
  }));
}

TEST_F(ScreenTest, AWindowDestroyedFromOutsideIsHeardAsAClose) {
  ZEP_REQUIRE_SCREEN();
  XDestroyWindow(D(), xid_);
  XSync(D(), False);
  // Here the X window is gone before the close is heard, so destroying hwnd_ has to work without
  // it.
  ASSERT_TRUE(WaitMessage(hwnd_, WM_CLOSE));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(hwnd_); }));
}

// Adds a child at client (20, 30), sized 80 by 60, and the X window that NativeWindow gives for
// it. The tests check that this X window follows the child.
class NativeWindowTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // The base SetUp can return without a window, and a return there doesn't stop this function,
    // so it has to check for itself.
    if (!hwnd_) return;
    child_ = CreateWindowExW(0, L"ScreenTestWindow", L"", WS_CHILD | WS_VISIBLE, 20, 30, 80, 60, hwnd_, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(child_, nullptr);
    native_ = platform::ui::screen::NativeWindow(child_);
    ASSERT_NE(native_, 0u);
    EXPECT_EQ(platform::ui::screen::NativeWindow(child_), native_);  // one for the window
  }

  // Waits for the native window to reach a place given in screen coordinates. When `viewable` is
  // false the place and size are ignored, so callers pass zeros. The geometry must still be
  // readable, which tells a hidden window from a destroyed one.
  bool At(int x, int y, int w, int h, bool viewable) {
    return WaitFor([&] {
      XServer::Geometry g;
      return Server()->GetGeometry(native_, &g) && g.viewable == viewable &&
             (!viewable || (g.x == x && g.y == y && g.width == w && g.height == h));
    });
  }

  HWND child_ = nullptr;
  unsigned long native_ = 0;
};

TEST_F(NativeWindowTest, FollowsPlaceSizeAndVisibility) {
  ZEP_REQUIRE_SCREEN();
  EXPECT_TRUE(At(kLeft + 20, kTop + 30, 80, 60, true));
  // A child is moved in its parent's client coordinates: (40, 10) under a parent at (100, 120) is
  // (140, 130) on screen.
  MoveWindow(child_, 40, 10, 50, 70, TRUE);
  EXPECT_TRUE(At(kLeft + 40, kTop + 10, 50, 70, true));
  ShowWindow(child_, SW_HIDE);
  EXPECT_TRUE(At(0, 0, 0, 0, false));
  ShowWindow(child_, SW_SHOW);
  EXPECT_TRUE(At(kLeft + 40, kTop + 10, 50, 70, true));
  // X doesn't allow a window of zero width or height, so an empty child is expected to show as a
  // hidden native window.
  MoveWindow(child_, 40, 10, 0, 0, TRUE);  // empty
  EXPECT_TRUE(At(0, 0, 0, 0, false));
  MoveWindow(child_, 40, 10, 50, 70, TRUE);
  // Only the parent moves here, yet the native window must follow: 105 + 40 = 145 and 125 + 10 =
  // 135.
  MoveWindow(hwnd_, kLeft + 5, kTop + 5, kWidth, kHeight, TRUE);
  EXPECT_TRUE(At(kLeft + 45, kTop + 15, 50, 70, true));

  // A click over it reaches the window it follows.
  Server()->Click(1, kLeft + 45 + 7, kTop + 15 + 8);
  Seen down{};
  ASSERT_TRUE(WaitMessage(child_, WM_LBUTTONDOWN, &down));
  EXPECT_EQ(GET_X_LPARAM(down.lParam), 7);
  EXPECT_EQ(GET_Y_LPARAM(down.lParam), 8);

  DestroyWindow(child_);
  EXPECT_TRUE(WaitFor([&] {
    XServer::Geometry g;
    return !Server()->GetGeometry(native_, &g);
  }));
}

TEST_F(NativeWindowTest, FullScreenCoversTheScreenAndComesBack) {
  ZEP_REQUIRE_SCREEN();
  using platform::ui::screen::IsNativeFullScreen;
  using platform::ui::screen::SetNativeFullScreen;
  ASSERT_TRUE(At(kLeft + 20, kTop + 30, 80, 60, true));
  ASSERT_TRUE(SetNativeFullScreen(child_, true));
  EXPECT_TRUE(IsNativeFullScreen(child_));
  EXPECT_TRUE(At(0, 0, Server()->Width(), Server()->Height(), true));

  // Input over it goes to the window, the client point kept inside it.
  Server()->Click(1, 600, 500);
  Seen down{};
  ASSERT_TRUE(WaitMessage(child_, WM_LBUTTONDOWN, &down));
  // The child keeps its 80 by 60 client area while the native window fills the screen. The click
  // at (600, 500) is far beyond that, so it is held to the last pixel, (79, 59).
  EXPECT_EQ(GET_X_LPARAM(down.lParam), 79);
  EXPECT_EQ(GET_Y_LPARAM(down.lParam), 59);
  Server()->Key(XK_Escape);
  Seen key{};
  // The test never calls SetFocus on the child, so this also checks that keys go to it while it is
  // full screen.
  ASSERT_TRUE(WaitMessage(child_, WM_KEYDOWN, &key));
  EXPECT_EQ(key.wParam, VK_ESCAPE);

  ASSERT_TRUE(SetNativeFullScreen(child_, false));
  EXPECT_FALSE(IsNativeFullScreen(child_));
  EXPECT_TRUE(At(kLeft + 20, kTop + 30, 80, 60, true));
}

// `title` is also the key for finding the X window and the trace label, so it must be unique among
// the cases.
struct PopupCase {
  const char* title;
  DWORD style;
  DWORD exStyle;
  bool owned;
  bool overrideRedirect;  // left alone by the window manager
};

TEST_F(ScreenTest, MenusAndTipsAreLeftAloneByTheWindowManagerAndOwnedWindowsAreTransient) {
  ZEP_REQUIRE_SCREEN();
  // The expected flags are independent. An owned popup without a caption, a tool window and a
  // topmost window bypass the window manager; being transient depends on ownership alone, so the
  // owned dialog is transient but still managed.
  const PopupCase cases[] = {
      {"owned popup", WS_POPUP, 0, true, true},
      {"owned popup with caption", WS_POPUP | WS_CAPTION, 0, true, false},
      {"unowned popup", WS_POPUP, 0, false, false},
      {"tool window", WS_POPUP | WS_CAPTION, 0x00000080u /* WS_EX_TOOLWINDOW */, false, true},
      {"topmost window", WS_OVERLAPPED, 0x00000008u /* WS_EX_TOPMOST */, false, true},
      {"owned dialog", WS_OVERLAPPED | WS_CAPTION, 0, true, false},
  };
  for (const PopupCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Widens the title one char at a time, which is right only while the titles are plain ASCII.
    const std::wstring title(c.title, c.title + std::char_traits<char>::length(c.title));
    HWND popup = CreateWindowExW(c.exStyle, L"ScreenTestWindow", title.c_str(), c.style | WS_VISIBLE, 10, 10, 30, 20,
                                 c.owned ? hwnd_ : nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(popup, nullptr);
    unsigned long xid = 0;
    ASSERT_TRUE(WaitFor([&] { return (xid = Server()->FindWindowByTitle(c.title)) != 0; }));
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(D(), xid, &a));
    EXPECT_EQ(a.override_redirect != 0, c.overrideRedirect);
    ::Window owner = 0;
    // Returns zero when the window has no transient-for hint, and `owner` is compared only when
    // there is one.
    const bool transient = XGetTransientForHint(D(), xid, &owner) != 0;
    EXPECT_EQ(transient, c.owned);
    if (transient) {
      EXPECT_EQ(owner, xid_);
    }
    DestroyWindow(popup);
  }
}

TEST_F(ScreenTest, CursorsAreDefinedAndTheBellRings) {
  ZEP_REQUIRE_SCREEN();
  Server()->MoveTo(kLeft + 10, kTop + 10);
  ASSERT_TRUE(WaitFor([] {
    POINT p{};
    GetCursorPos(&p);
    return p.x == kLeft + 10;
  }));
  for (UINT name : {IDC_HAND_ID, IDC_ARROW_ID}) {
    HCURSOR cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(name));
    ASSERT_NE(cursor, nullptr);
    SetCursor(cursor);
    EXPECT_EQ(GetCursor(), cursor);
  }
  // The count may already be above zero from earlier beeps, so the test compares it with the value
  // read just before.
  const int beeps = platform::ui::screen::BeepCount();
  platform::ui::screen::Beep();
  EXPECT_EQ(platform::ui::screen::BeepCount(), beeps + 1);
  // The display took all of it without breaking the connection.
  XSync(D(), False);
  EXPECT_TRUE(platform::ui::screen::OnScreen());
  EXPECT_NE(platform::ui::screen::NativeDisplay(), nullptr);
}

}  // namespace
