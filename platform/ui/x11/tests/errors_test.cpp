// The X error policy on a real display: errors of another connection in the
// process are not ours, the expected ones on ours pass quietly, anything
// else is counted, logged once and fails the screen tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"
#include "platform/win32/log.h"
#include "testing/screen/xserver.h"

// Xlib last: its macros (None, Bool) break gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace {

using platform::ui::screen::SetUnexpectedXErrorHook;
using platform::ui::screen::UnexpectedXErrors;

// Resource ids no client holds.
constexpr XID kNoWindow = 0x1FFFFF01, kNoPixmap = 0x1FFFFF02;

std::vector<std::pair<int, int>>* g_met = nullptr;
void Count(int request, int error) {
  if (g_met) g_met->push_back({request, error});
}

class XErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEP_REQUIRE_SCREEN();
    ASSERT_TRUE(platform::ui::screen::OnScreen());
    m_ours = static_cast<Display*>(platform::ui::screen::NativeDisplay());
    ASSERT_NE(nullptr, m_ours);
    m_harnessHook = SetUnexpectedXErrorHook(&Count);
    m_hooked = true;
    g_met = &m_met;
    m_oldSink = platform::log::SetSinkForTests(
        [this](platform::log::Level, const std::string& source, const std::string& text) {
          if (source == "x11") m_logged.push_back(text);
        });
    m_sunk = true;
  }
  void TearDown() override {
    if (m_hooked) SetUnexpectedXErrorHook(m_harnessHook);
    g_met = nullptr;
    if (m_sunk) platform::log::SetSinkForTests(m_oldSink);
    if (m_other) XCloseDisplay(m_other);
  }

  // A shared-memory attach of a segment that does not exist: the server
  // refuses it with an error of the MIT-SHM request.
  static void RefusedAttach(Display* d) {
    XShmSegmentInfo info{};
    info.shmid = 0x7FFFFFF0;
    info.shmseg = XAllocID(d);
    XShmAttach(d, &info);
    XSync(d, False);
  }

  Display* m_ours = nullptr;
  Display* m_other = nullptr;
  platform::ui::screen::XErrorHook m_harnessHook = nullptr;
  bool m_hooked = false, m_sunk = false;
  platform::log::Sink m_oldSink;
  std::vector<std::pair<int, int>> m_met;
  std::vector<std::string> m_logged;
};

TEST_F(XErrorsTest, TheScreenTestsFailOnUnexpectedErrors) {
  EXPECT_NE(nullptr, m_harnessHook);
}

TEST_F(XErrorsTest, AnotherConnectionsErrorsAreNotOurs) {
  ASSERT_TRUE(platform::ui::screen::SharedMemoryInUse()) << "Xvfb offers MIT-SHM on this machine";
  m_other = XOpenDisplay(screentest::Server()->DisplayName().c_str());
  ASSERT_NE(nullptr, m_other);
  const int before = UnexpectedXErrors();
  // As libmpv's video output does on its own connection: a refused attach,
  // and errors of every other kind.
  RefusedAttach(m_other);
  XFreePixmap(m_other, kNoPixmap);
  XMapWindow(m_other, kNoWindow);
  XSync(m_other, False);
  EXPECT_TRUE(platform::ui::screen::SharedMemoryInUse());
  EXPECT_EQ(before, UnexpectedXErrors());
  EXPECT_TRUE(m_met.empty());
  EXPECT_TRUE(m_logged.empty());
}

LRESULT Plain(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A shown top-level window of ours and its X window.
struct OwnWindow {
  OwnWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = L"XErrorsTestWindow";
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, L"XErrorsTestWindow", L"x errors", WS_OVERLAPPED | WS_VISIBLE, 40, 40, 120, 90, nullptr,
                           nullptr, nullptr, nullptr);
    screentest::XServer::Geometry g;
    screentest::WaitFor([&] {
      xid = screentest::Server()->FindWindowByTitle("x errors");
      return xid != 0 && screentest::Server()->GetGeometry(xid, &g) && g.viewable;
    });
  }
  ~OwnWindow() {
    if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
    platform::ui::test::Pump();
    UnregisterClassW(L"XErrorsTestWindow", nullptr);
  }
  HWND hwnd = nullptr;
  unsigned long xid = 0;
};

TEST_F(XErrorsTest, OnOursOnlyTheKnownPairsPassAndTheRestAreLoggedOnce) {
  const int before = UnexpectedXErrors();
  // Expected: another client's window that went (asked about while looking
  // for a free spot, or the window manager's own window).
  XWindowAttributes a{};
  XGetWindowAttributes(m_ours, kNoWindow, &a);
  XSync(m_ours, False);
  EXPECT_EQ(before, UnexpectedXErrors());
  EXPECT_TRUE(m_logged.empty());
  // Not expected: a request about a window never ours, and a pixmap that
  // never was, twice.
  XMapWindow(m_ours, kNoWindow);
  XFreePixmap(m_ours, kNoPixmap);
  XFreePixmap(m_ours, kNoPixmap);
  XSync(m_ours, False);
  EXPECT_EQ(before + 3, UnexpectedXErrors());
  ASSERT_EQ(3u, m_met.size());
  EXPECT_EQ(8, m_met[0].first);  // X_MapWindow
  EXPECT_EQ(BadWindow, m_met[0].second);
  EXPECT_EQ(54, m_met[1].first);  // X_FreePixmap
  EXPECT_EQ(BadPixmap, m_met[1].second);
  // Logged once for each kind (a process that met one earlier logged it then).
  EXPECT_LE(m_logged.size(), 2u);
  for (const std::string& line : m_logged) {
    EXPECT_TRUE(line.find("X error 4 on request 54.") != std::string::npos ||
                line.find("X error 3 on request 8.") != std::string::npos)
        << line;
  }
}

// A window of ours that another client destroyed is expected to fail until
// we destroy it too; using it after we destroyed it is a fault that shows.
TEST_F(XErrorsTest, AWindowOfOursGoneElsewhereIsExpectedAndAStaleOneIsNot) {
  OwnWindow own;
  ASSERT_NE(own.xid, 0u);
  m_other = XOpenDisplay(screentest::Server()->DisplayName().c_str());
  ASSERT_NE(nullptr, m_other);
  const int before = UnexpectedXErrors();
  XDestroyWindow(m_other, own.xid);
  XSync(m_other, False);
  XMapWindow(m_ours, own.xid);
  XClearArea(m_ours, own.xid, 0, 0, 1, 1, False);
  XSync(m_ours, False);
  EXPECT_EQ(before, UnexpectedXErrors());
  DestroyWindow(own.hwnd);
  XSync(m_ours, False);
  EXPECT_EQ(before, UnexpectedXErrors());
  // Stale: after the library destroyed it.
  XMapWindow(m_ours, own.xid);
  XSync(m_ours, False);
  EXPECT_EQ(before + 1, UnexpectedXErrors());
  ASSERT_EQ(1u, m_met.size());
  EXPECT_EQ(8, m_met[0].first);  // X_MapWindow
}

// libmpv's video output puts Xlib's default handler (which ends the
// process) back when it closes, on its own thread; an error on our
// connection then is judged on the connection and never meets it.
TEST_F(XErrorsTest, XlibsDefaultHandlerNeverMeetsAnErrorOfOurs) {
  const int before = UnexpectedXErrors();
  XSetErrorHandler(nullptr);
  XFreePixmap(m_ours, kNoPixmap);
  XSync(m_ours, False);
  // Still here.
  EXPECT_EQ(before + 1, UnexpectedXErrors());
  // The library's handler is back with its next use of the connection.
  EXPECT_TRUE(platform::ui::screen::OnScreen());
  platform::ui::screen::SharedMemoryInUse();
}

}  // namespace
