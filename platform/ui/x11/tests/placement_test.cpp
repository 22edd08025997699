// Top-level windows among others on a real X display, with and without a
// window manager (openbox): where a window the program left to the screen
// goes, what a dialog tells the window manager, and who has the keyboard
// focus after a click, a dialog shown and a dialog gone. What the window
// manager made of a window is read back from the display (its frame, its
// hints, the input focus).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/ui/uitest.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "testing/screen/windowmanager.h"
#include "testing/screen/xserver.h"

// Xlib last: its macros (None, Bool) break gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using screentest::Server;
using screentest::WaitFor;
using screentest::XServer;

constexpr wchar_t kClass[] = L"PlacementTestWindow";
constexpr int kPlacementWidth = 300, kPlacementHeight = 200;

std::vector<std::pair<HWND, WPARAM>>* g_keys = nullptr;

LRESULT PlacementProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && g_keys) g_keys->emplace_back(hwnd, wParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::Available() || Server() == nullptr) return;
    g_keys = &keys_;
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlacementProc;
    wc.lpszClassName = kClass;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    ASSERT_NE(RegisterClassW(&wc), 0);
  }

  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (IsWindow(*it)) DestroyWindow(*it);
    platform::ui::test::Pump();
    UnregisterClassW(kClass, nullptr);
    g_keys = nullptr;
  }

  // A shown window titled `title`, and its X window once it is viewable.
  HWND Make(const char* title, DWORD style, int x, int y, HWND owner, unsigned long* xid) {
    const std::wstring wide(title, title + std::char_traits<char>::length(title));
    HWND hwnd = CreateWindowExW(0, kClass, wide.c_str(), style | WS_VISIBLE, x, y, kPlacementWidth, kPlacementHeight,
                                owner, nullptr, nullptr, nullptr);
    if (hwnd == nullptr) return nullptr;
    made_.push_back(hwnd);
    XServer::Geometry g;
    WaitFor([&] {
      *xid = Server()->FindWindowByTitle(title);
      return *xid != 0 && Server()->GetGeometry(*xid, &g) && g.viewable;
    });
    return hwnd;
  }

  Display* D() const { return static_cast<Display*>(Server()->Connection()); }

  ::Window FocusedXWindow() const {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(D(), &focus, &revert);
    return focus;
  }

  // The atoms of a window's property of atoms.
  std::vector<std::string> AtomNames(unsigned long xid, const char* property) {
    std::vector<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(D(), xid, XInternAtom(D(), property, False), 0, 16, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(D(), static_cast<Atom>(reinterpret_cast<unsigned long*>(data)[i]));
        if (name) names.emplace_back(name);
        if (name) XFree(name);
      }
    }
    if (data) XFree(data);
    return names;
  }

  // _NET_FRAME_EXTENTS: left, right, top, bottom; empty when none.
  std::vector<long> FrameExtents(unsigned long xid) {
    std::vector<long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(D(), xid, XInternAtom(D(), "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 4)
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
    if (data) XFree(data);
    return out;
  }

  // A key pressed and released on the display; true when `hwnd` heard it.
  bool KeyReaches(HWND hwnd, unsigned long keysym, WPARAM vk) {
    keys_.clear();
    Server()->Key(keysym);
    return WaitFor([&] {
      for (const auto& k : keys_)
        if (k.first == hwnd && k.second == vk) return true;
      return false;
    }, 3000);
  }

  std::vector<std::pair<HWND, WPARAM>> keys_;
  std::vector<HWND> made_;
};

TEST_F(PlacementTest, WithoutAWindowManagerWindowsLeftToTheScreenCascadeOnIt) {
  ZEP_REQUIRE_SCREEN();
  unsigned long first = 0, second = 0;
  ASSERT_NE(Make("placed first", WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT, 0, nullptr, &first), nullptr);
  HWND hwnd = Make("placed second", WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT, 0, nullptr, &second);
  ASSERT_NE(hwnd, nullptr);
  XServer::Geometry a, b;
  ASSERT_TRUE(Server()->GetGeometry(first, &a));
  ASSERT_TRUE(Server()->GetGeometry(second, &b));
  EXPECT_FALSE(a.x == b.x && a.y == b.y) << "both at " << a.x << "," << a.y;
  for (const XServer::Geometry& g : {a, b}) {
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.x + g.width, Server()->Width());
    EXPECT_LE(g.y + g.height, Server()->Height());
  }
  RECT r{};
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, b.x);
  EXPECT_EQ(r.top, b.y);
}

TEST_F(PlacementTest, WithoutAWindowManagerAClickGivesAWindowTheKeyboard) {
  ZEP_REQUIRE_SCREEN();
  unsigned long xa = 0, xb = 0;
  HWND a = Make("focus a", WS_OVERLAPPED | WS_CAPTION, 20, 20, nullptr, &xa);
  HWND b = Make("focus b", WS_OVERLAPPED | WS_CAPTION, 400, 20, nullptr, &xb);
  ASSERT_TRUE(a && b);
  // The pointer elsewhere: the focus is the last window shown's, not the
  // pointer's.
  Server()->MoveTo(900, 700);
  struct Step {
    HWND hwnd;
    unsigned long xid;
    int x;
  } steps[] = {{a, xa, 60}, {b, xb, 440}, {a, xa, 60}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    Server()->Click(1, s.x, 60);
    ASSERT_TRUE(WaitFor([&] { return FocusedXWindow() == s.xid && GetFocus() == s.hwnd; }));
    Server()->MoveTo(900, 700);
    EXPECT_TRUE(KeyReaches(s.hwnd, XK_F4, VK_F1 + 3));
  }
}

TEST_F(PlacementTest, WithoutAWindowManagerADialogTakesTheKeyboardAndGivesItBackToItsOwner) {
  ZEP_REQUIRE_SCREEN();
  unsigned long xowner = 0, xdialog = 0;
  HWND owner = Make("dialog owner", WS_OVERLAPPED | WS_CAPTION, 40, 40, nullptr, &xowner);
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(WaitFor([&] { return FocusedXWindow() == xowner && GetFocus() == owner; }));
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "hidden");
    HWND dialog = Make(destroy ? "the dialog d" : "the dialog h", WS_POPUP | WS_CAPTION, 100, 100, owner, &xdialog);
    ASSERT_NE(dialog, nullptr);
    SetFocus(dialog);
    ASSERT_TRUE(WaitFor([&] { return FocusedXWindow() == xdialog; }));
    EXPECT_TRUE(KeyReaches(dialog, XK_Escape, VK_ESCAPE));
    if (destroy) {
      DestroyWindow(dialog);
    } else {
      ShowWindow(dialog, SW_HIDE);
    }
    EXPECT_EQ(GetFocus(), owner);
    EXPECT_TRUE(WaitFor([&] { return FocusedXWindow() == xowner; }));
    EXPECT_TRUE(KeyReaches(owner, XK_F4, VK_F1 + 3));
    if (!destroy) DestroyWindow(dialog);
  }
}

TEST_F(PlacementTest, DialogsAndWindowsTellTheWindowManagerWhatTheyAre) {
  ZEP_REQUIRE_SCREEN();
  unsigned long xowner = 0, xdialog = 0;
  HWND owner = Make("described owner", WS_OVERLAPPED | WS_CAPTION, 40, 40, nullptr, &xowner);
  ASSERT_NE(owner, nullptr);
  // Made with a child of the owner: owned by its top-level window.
  HWND child = CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(Make("described dialog", WS_POPUP | WS_CAPTION, 80, 80, child, &xdialog), nullptr);
  EXPECT_EQ(AtomNames(xowner, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
  EXPECT_EQ(AtomNames(xdialog, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
  ::Window transientFor = 0;
  EXPECT_TRUE(XGetTransientForHint(D(), xdialog, &transientFor));
  EXPECT_EQ(transientFor, xowner);
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(D(), xowner, &hint));
  EXPECT_EQ(std::string(hint.res_name), "ui_screen_tests");
  EXPECT_EQ(std::string(hint.res_class), "Ui_screen_tests");
  XFree(hint.res_name);
  XFree(hint.res_class);
  // The dialog keeps its size.
  XSizeHints size{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(D(), xdialog, &size, &supplied));
  EXPECT_TRUE((size.flags & PMinSize) && (size.flags & PMaxSize));
  EXPECT_EQ(size.min_width, kPlacementWidth);
  EXPECT_EQ(size.max_height, kPlacementHeight);

  // An icon for a task bar: one 2 x 1 picture.
  const uint32_t icon[] = {2, 1, 0xFF0000FFu, 0xFFFF0000u};
  ASSERT_TRUE(platform::ui::screen::SetWindowIcon(owner, icon, 4));
  EXPECT_FALSE(platform::ui::screen::SetWindowIcon(child, icon, 4));
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(D(), xowner, XInternAtom(D(), "_NET_WM_ICON", False), 0, 16, False, XA_CARDINAL, &type,
                               &format, &count, &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(count, 4u);
  const unsigned long* values = reinterpret_cast<unsigned long*>(data);
  // Xlib hands format-32 values back as (signed) longs.
  EXPECT_EQ(static_cast<uint32_t>(values[0]), 2u);
  EXPECT_EQ(static_cast<uint32_t>(values[3]), 0xFFFF0000u);
  XFree(data);
}

TEST_F(PlacementTest, WithAWindowManagerWindowsAreFramedOnScreenAndPlacedApart) {
  ZEP_REQUIRE_SCREEN();
  ZEP_REQUIRE_WINDOW_MANAGER(wm);
  unsigned long first = 0, second = 0;
  HWND a = Make("managed first", WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT, 0, nullptr, &first);
  HWND b = Make("managed second", WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT, 0, nullptr, &second);
  ASSERT_TRUE(a && b);
  for (const unsigned long xid : {first, second}) {
    std::vector<long> frame;
    ASSERT_TRUE(WaitFor([&] { return (frame = FrameExtents(xid)).size() == 4; }));
    XServer::Geometry g;
    ASSERT_TRUE(Server()->GetGeometry(xid, &g));
    EXPECT_GT(frame[2], 0) << "no title bar";
    // The title bar is on the screen.
    EXPECT_GE(g.y - frame[2], 0);
    EXPECT_GE(g.x - frame[0], 0);
  }
  XServer::Geometry ga, gb;
  ASSERT_TRUE(Server()->GetGeometry(first, &ga));
  ASSERT_TRUE(Server()->GetGeometry(second, &gb));
  EXPECT_FALSE(ga.x == gb.x && ga.y == gb.y) << "both at " << ga.x << "," << ga.y;
  // The window knows where the window manager put it.
  EXPECT_TRUE(WaitFor([&] {
    RECT r{};
    GetWindowRect(b, &r);
    return r.left == gb.x && r.top == gb.y;
  }));
}

TEST_F(PlacementTest, WithAWindowManagerADialogIsFramedTransientAndGivesTheKeyboardBack) {
  ZEP_REQUIRE_SCREEN();
  ZEP_REQUIRE_WINDOW_MANAGER(wm);
  unsigned long xowner = 0, xdialog = 0;
  HWND owner = Make("wm owner", WS_OVERLAPPED | WS_CAPTION, 100, 100, nullptr, &xowner);
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(WaitFor([&] { return FocusedXWindow() == xowner && GetFocus() == owner; }));
  HWND dialog = Make("wm dialog", WS_POPUP | WS_CAPTION, 200, 180, owner, &xdialog);
  ASSERT_NE(dialog, nullptr);
  std::vector<long> frame;
  ASSERT_TRUE(WaitFor([&] { return (frame = FrameExtents(xdialog)).size() == 4; }));
  EXPECT_GT(frame[2], 0) << "the dialog has no title bar";
  XServer::Geometry g;
  ASSERT_TRUE(Server()->GetGeometry(xdialog, &g));
  EXPECT_NE(g.parent, DefaultRootWindow(D())) << "not framed";
  EXPECT_EQ(g.x, 200);  // where it asked to be
  EXPECT_EQ(g.y, 180);
  ASSERT_TRUE(WaitFor([&] { return FocusedXWindow() == xdialog && GetFocus() == dialog; }));
  EXPECT_TRUE(KeyReaches(dialog, XK_Escape, VK_ESCAPE));
  DestroyWindow(dialog);
  EXPECT_TRUE(WaitFor([&] { return FocusedXWindow() == xowner && GetFocus() == owner; }));
  EXPECT_TRUE(KeyReaches(owner, XK_F4, VK_F1 + 3));
}

}  // namespace

namespace {

// The library learns of the window manager from the display's events, as
// it comes and goes (never asking the display while a window is made): a
// window left to the screen is the manager's to place while one runs, and
// the library's again once it ended.
TEST_F(PlacementTest, TheWindowManagerIsFollowedAsItComesAndGoes) {
  ZEP_REQUIRE_SCREEN();
  ASSERT_TRUE(platform::ui::screen::OnScreen());
  if (!screentest::WindowManager::Available()) GTEST_SKIP() << "openbox is not installed";
  EXPECT_EQ(0, platform::ui::screen::WindowManagerSeen());
  const auto positionStated = [&](unsigned long xid) {
    XSizeHints hints{};
    long supplied = 0;
    return XGetWMNormalHints(D(), xid, &hints, &supplied) && (hints.flags & USPosition) != 0;
  };
  {
    screentest::WindowManager wm(*Server());
    ASSERT_TRUE(wm.Running());
    EXPECT_EQ(1, platform::ui::screen::WindowManagerSeen());
    unsigned long xid = 0;
    ASSERT_NE(Make("followed managed", WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT, 0, nullptr, &xid), nullptr);
    EXPECT_FALSE(positionStated(xid)) << "placed by the library under a window manager";
  }
  EXPECT_EQ(0, platform::ui::screen::WindowManagerSeen());
  unsigned long xid = 0;
  ASSERT_NE(Make("followed bare", WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT, 0, nullptr, &xid), nullptr);
  EXPECT_TRUE(positionStated(xid)) << "left to a window manager that ended";
}

}  // namespace

namespace {

// A key pressed as a dialog takes the display's keyboard reaches the dialog,
// even when the program has not yet run the dialog's focus message: keys
// wait behind the focus messages the display sent before them.
TEST_F(PlacementTest, AKeyPressedAsADialogTakesTheKeyboardReachesTheDialog) {
  ZEP_REQUIRE_SCREEN();
  unsigned long xmarker = 0, xowner = 0, xdialog = 0;
  HWND marker = Make("key marker", WS_OVERLAPPED | WS_CAPTION, 500, 20, nullptr, &xmarker);
  ASSERT_NE(marker, nullptr);
  HWND owner = Make("key owner", WS_OVERLAPPED | WS_CAPTION, 20, 20, nullptr, &xowner);
  ASSERT_NE(owner, nullptr);
  HWND dialog = Make("key dialog", WS_POPUP | WS_CAPTION, 60, 60, owner, &xdialog);
  ASSERT_NE(dialog, nullptr);
  // The keyboard back on the owner, for the display and the program.
  XSetInputFocus(D(), xowner, RevertToParent, CurrentTime);
  XSync(D(), False);
  ASSERT_TRUE(WaitFor([&] { return FocusedXWindow() == xowner && GetFocus() == owner; }));
  keys_.clear();
  // The display moves the keyboard to the dialog and a key follows at once;
  // then a close request to the marker window, which comes after both.
  // Nothing of the program runs meanwhile.
  XSetInputFocus(D(), xdialog, RevertToParent, CurrentTime);
  XSync(D(), False);
  Server()->Key(XK_F4);
  Server()->CloseWindow(xmarker);
  // Until the input thread has read all of it (the marker's close is
  // there); bounded, without running a message.
  MSG m{};
  for (int i = 0; i < 2000 && !PeekMessageW(&m, marker, WM_CLOSE, WM_CLOSE, PM_NOREMOVE); ++i)
    usleep(5000);
  ASSERT_TRUE(PeekMessageW(&m, marker, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) << "the display's events did not come";
  PeekMessageW(&m, marker, WM_CLOSE, WM_CLOSE, PM_REMOVE);  // the marker stays
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& k : keys_)
      if (k.second == VK_F1 + 3) return true;
    return false;
  }));
  EXPECT_EQ(GetFocus(), dialog);
  for (const auto& k : keys_) {
    if (k.second == VK_F1 + 3) {
      EXPECT_EQ(k.first, dialog) << "the key reached the window that had the keyboard before";
    }
  }
}

}  // namespace

namespace {

LRESULT FocusOnClick(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) SetFocus(hwnd);
  if (message == WM_KEYDOWN && g_keys) g_keys->emplace_back(hwnd, wParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A key typed right after a click that moves the focus (into another box)
// goes where the click put the focus: keys take their turn behind the
// mouse input that came before them.
TEST_F(PlacementTest, AKeyTypedRightAfterAClickGoesWhereTheClickPutTheFocus) {
  ZEP_REQUIRE_SCREEN();
  WNDCLASSW wc{};
  wc.lpfnWndProc = FocusOnClick;
  wc.lpszClassName = L"PlacementTestBox";
  ASSERT_NE(RegisterClassW(&wc), 0);
  // A class with windows left is not unregistered: the boxes go first, so
  // the next round (--gtest_repeat) registers it anew.
  HWND first = nullptr, second = nullptr;
  struct Unregister {
    HWND* boxes[2];
    ~Unregister() {
      for (HWND* box : boxes)
        if (*box != nullptr && IsWindow(*box)) DestroyWindow(*box);
      UnregisterClassW(L"PlacementTestBox", nullptr);
    }
  } unregister{{&first, &second}};
  unsigned long xmarker = 0, xtop = 0;
  HWND marker = Make("click marker", WS_OVERLAPPED | WS_CAPTION, 500, 20, nullptr, &xmarker);
  ASSERT_NE(marker, nullptr);
  HWND top = Make("click boxes", WS_OVERLAPPED | WS_CAPTION, 20, 20, nullptr, &xtop);
  ASSERT_NE(top, nullptr);
  first = CreateWindowExW(0, L"PlacementTestBox", L"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 30, top, nullptr,
                          nullptr, nullptr);
  second = CreateWindowExW(0, L"PlacementTestBox", L"", WS_CHILD | WS_VISIBLE, 10, 60, 100, 30, top, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  made_.push_back(first);
  made_.push_back(second);
  XSetInputFocus(D(), xtop, RevertToParent, CurrentTime);
  XSync(D(), False);
  ASSERT_TRUE(WaitFor([&] {
    HWND f = GetFocus();
    return FocusedXWindow() == xtop && (f == top || f == first || f == second);
  }));
  SetFocus(first);
  keys_.clear();
  // A click on the second box and a key at once, then the marker's close
  // request; nothing of the program runs meanwhile.
  const POINT at = platform::ui::test::ScreenPoint(second, 20, 15);
  Server()->Click(1, at.x, at.y);
  Server()->Key(XK_F4);
  Server()->CloseWindow(xmarker);
  MSG m{};
  for (int i = 0; i < 2000 && !PeekMessageW(&m, marker, WM_CLOSE, WM_CLOSE, PM_NOREMOVE); ++i) usleep(5000);
  ASSERT_TRUE(PeekMessageW(&m, marker, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) << "the display's events did not come";
  PeekMessageW(&m, marker, WM_CLOSE, WM_CLOSE, PM_REMOVE);
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& k : keys_)
      if (k.second == VK_F1 + 3) return true;
    return false;
  }));
  EXPECT_EQ(GetFocus(), second);
  for (const auto& k : keys_) {
    if (k.second == VK_F1 + 3) {
      EXPECT_EQ(k.first, second) << "the key went where the focus was before the click";
    }
  }
}

}  // namespace
