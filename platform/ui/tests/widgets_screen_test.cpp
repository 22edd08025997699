// The library's pop-ups on a real X display (a private Xvfb): a menu chosen
// and a message box answered by real clicks of the display's pointer, a
// tooltip shown by the pointer resting on its tool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/screen.h"
#include "platform/ui/ui.h"
#include "platform/ui/uitest.h"
#include "platform/win32/tick.h"
#include "testing/screen/windowmanager.h"
#include "testing/screen/xserver.h"

// Xlib last: its macros (None, Bool) break gtest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The sanitizer build: the display's libraries and fontconfig keep a little
// of what they set up until the process ends.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libfreetype.so\nleak:libX11.so\nleak:libxcb.so\n";
}

namespace {

using screentest::Server;
using screentest::WaitFor;
using screentest::XServer;
namespace uit = platform::ui::test;

LRESULT Plain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// An observer for a pop-up's modal loop: once `ready` holds (the pop-up is
// on the display), `act` runs once; then it waits for the display's input to
// come. After 10 s in all, `end` closes the pop-up so the test ends anyway.
std::function<void(HWND)> WhenReady(std::function<bool(HWND)> ready, std::function<void(HWND)> act,
                                    std::function<void(HWND)> end) {
  struct State {
    bool acted = false;
    bool ended = false;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  };
  auto s = std::make_shared<State>();
  return [=](HWND w) {
    if (std::chrono::steady_clock::now() > s->deadline) {
      if (!s->ended) end(w);
      s->ended = true;
      return;
    }
    if (!s->acted && ready(w)) {
      s->acted = true;
      act(w);
      return;
    }
    // The display's events come on their own; look again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
}

// The display's colour (0xRRGGBB) at a window's client point.
unsigned long RootPixelIn(HWND hwnd, int x, int y) {
  const POINT p = uit::ScreenPoint(hwnd, x, y);
  return Server()->RootPixel(p.x, p.y);
}

// With ZEP_SCREENSHOTS set to a folder: the whole screen as <name>.ppm
// there, to look at.
void Screenshot(const std::string& name) {
  const char* folder = std::getenv("ZEP_SCREENSHOTS");
  if (folder == nullptr || folder[0] == 0) return;
  Display* d = static_cast<Display*>(Server()->Connection());
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(Server()->Width()),
                            static_cast<unsigned>(Server()->Height()), AllPlanes, ZPixmap);
  if (image == nullptr) return;
  FILE* out = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
  if (out != nullptr) {
    std::fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, out);
      }
    std::fclose(out);
  }
  XDestroyImage(image);
}

class WidgetsOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XServer::Available() || Server() == nullptr) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = L"WidgetsScreenOwner";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    ASSERT_NE(RegisterClassW(&wc), 0);
    owner_ = CreateWindowExW(0, L"WidgetsScreenOwner", L"widgets owner", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 400,
                             300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
    ASSERT_TRUE(platform::ui::screen::OnScreen());
    ASSERT_TRUE(WaitFor([&] {
      const unsigned long xid = Server()->FindWindowByTitle("widgets owner");
      XServer::Geometry g;
      return xid != 0 && Server()->GetGeometry(xid, &g) && g.viewable;
    }));
  }
  void TearDown() override {
    uit::SetMenuWindowObserver(nullptr);
    uit::SetMessageBoxObserver(nullptr);
    if (owner_ && IsWindow(owner_)) DestroyWindow(owner_);
    uit::Pump();
    UnregisterClassW(L"WidgetsScreenOwner", nullptr);
  }
  HWND owner_ = nullptr;
};

TEST_F(WidgetsOnScreen, AMenuIsChosenByAClickOnTheDisplay) {
  ZEP_REQUIRE_SCREEN();
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | MF_CHECKED, 0xC06, L"&Full Screen");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 0xC07, L"&Play");
  auto itemPoint = [](HWND m, int x, int* cx, int* cy) {
    RECT r{};
    uit::MenuWindowItemRect(m, 2, &r);
    *cx = r.left + x;
    *cy = (r.top + r.bottom) / 2;
  };
  uit::SetMenuWindowObserver(WhenReady(
      [&](HWND m) {
        int x = 0, y = 0;
        itemPoint(m, 4, &x, &y);
        return RootPixelIn(m, x, y) == 0xF2F2F2;  // the menu's face is on the display
      },
      [&](HWND m) {
        int x = 0, y = 0;
        itemPoint(m, 30, &x, &y);
        const POINT p = uit::ScreenPoint(m, x, y);
        Server()->Click(1, p.x, p.y);
      },
      [](HWND m) { SendMessageW(m, WM_CANCELMODE, 0, 0); }));
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, 150, 150, 0, owner_, nullptr), 0xC07);
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyMenu(menu);
}

TEST_F(WidgetsOnScreen, AMessageBoxIsAnsweredByAClickOnTheDisplay) {
  ZEP_REQUIRE_SCREEN();
  uit::SetMessageBoxObserver(WhenReady(
      [](HWND box) {
        RECT r{};
        uit::MessageBoxButtonRect(box, 1, &r);
        return RootPixelIn(box, r.left + 3, r.top + 3) == 0xE1E1E1;  // the button's face is on the display
      },
      [](HWND box) {
        Screenshot("messagebox-bare");
        RECT r{};
        uit::MessageBoxButtonRect(box, 1, &r);
        const POINT p = uit::ScreenPoint(box, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Server()->Click(1, p.x, p.y);
      },
      [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }));
  EXPECT_EQ(MessageBoxW(owner_, L"Leave the channel?", L"widgets question", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

// Under a window manager a message box is framed at the size it draws
// (stated before it maps, not the size it was made with), centred on its
// owner, and OK gives the owner back.
TEST_F(WidgetsOnScreen, UnderAWindowManagerAMessageBoxIsItsDrawnSizeCentredOnItsOwner) {
  ZEP_REQUIRE_SCREEN();
  ZEP_REQUIRE_WINDOW_MANAGER(wm);
  XServer::Geometry box, owner;
  RECT client{};
  bool clicked = false;
  uit::SetMessageBoxObserver(WhenReady(
      [&](HWND b) {
        GetClientRect(b, &client);
        const unsigned long xid = Server()->FindWindowByTitle("widgets notice");
        if (xid == 0 || !Server()->GetGeometry(xid, &box) || !box.viewable) return false;
        // Shown as big as it draws, or never.
        if (box.width != client.right || box.height != client.bottom) return false;
        RECT r{};
        uit::MessageBoxButtonRect(b, 0, &r);
        const unsigned long face = Server()->RootPixel(box.x + r.left + 3, box.y + r.top + 3);
        return face == 0xE1E1E1 || face == 0xE5F1FB;
      },
      [&](HWND b) {
        Screenshot("messagebox-openbox");
        RECT r{};
        uit::MessageBoxButtonRect(b, 0, &r);
        Server()->Click(1, box.x + (r.left + r.right) / 2, box.y + (r.top + r.bottom) / 2);
        clicked = true;
      },
      [](HWND b) { PostMessageW(b, WM_CLOSE, 0, 0); }));
  EXPECT_EQ(MessageBoxW(owner_, L"The volume is a number from 0 to 100.", L"widgets notice", MB_OK | MB_ICONWARNING),
            IDOK);
  uit::SetMessageBoxObserver(nullptr);
  ASSERT_TRUE(clicked) << "the box showed at " << box.width << "x" << box.height << ", drawn at " << client.right
                       << "x" << client.bottom;
  EXPECT_EQ(box.width, client.right);
  EXPECT_EQ(box.height, client.bottom);
  EXPECT_GT(box.width, 100);
  const unsigned long xowner = Server()->FindWindowByTitle("widgets owner");
  ASSERT_TRUE(Server()->GetGeometry(xowner, &owner));
  EXPECT_NEAR(box.x + box.width / 2, owner.x + owner.width / 2, 2) << "not centred on its owner";
  EXPECT_NEAR(box.y + box.height / 2, owner.y + owner.height / 2, 2) << "not centred on its owner";
  // Back to the owner: enabled, with the keyboard.
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_TRUE(WaitFor([&] { return GetFocus() == owner_; }));
}

TEST_F(WidgetsOnScreen, ATooltipShowsWhenThePointerRestsOnItsTool) {
  ZEP_REQUIRE_SCREEN();
  platform::testclock::Freeze();
  struct ThawAtEnd {
    ~ThawAtEnd() { platform::testclock::Thaw(); }
  } thaw;
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, owner_, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  TOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  ti.uFlags = TTF_SUBCLASS;
  ti.hwnd = owner_;
  ti.uId = 1;
  ti.rect = RECT{20, 20, 120, 60};
  ti.lpszText = const_cast<wchar_t*>(L"Play");
  ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  const POINT at = uit::ScreenPoint(owner_, 40, 30);
  Server()->MoveTo(at.x, at.y);
  // The tip's delay runs on the test clock: moved on at each look.
  const bool shown = WaitFor([&] {
    platform::testclock::Advance(50);
    RECT r{};
    GetWindowRect(tip, &r);
    return IsWindowVisible(tip) && Server()->RootPixel(r.left + 1, r.top + 1) == 0xFFFFE1;
  });
  EXPECT_TRUE(shown);
  // Away from the tool it goes.
  Server()->MoveTo(at.x + 200, at.y + 150);
  EXPECT_TRUE(WaitFor([&] {
    platform::testclock::Advance(50);
    return !IsWindowVisible(tip);
  }));
  DestroyWindow(tip);
}

}  // namespace
