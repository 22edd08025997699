// The test X server: it runs under DISPLAY, injected input reaches the
// screen, windows are found by title and pid, and a close request arrives
// as a window manager would send it.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's names.
#include <gtest/gtest.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/screen/xserver.h"

namespace {

// A plain Xlib window on its own connection, titled and tagged with our pid.
class RawWindow {
 public:
  explicit RawWindow(const char* title) {
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 40, 50, 200, 100, 0, 0, 0x00FF00);
    XStoreName(d_, w_, title);
    const long pid = getpid();
    XChangeProperty(d_, w_, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    Atom del = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d_, w_, &del, 1);
    XSelectInput(d_, w_, ExposureMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    XSync(d_, False);
  }
  ~RawWindow() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Display* d_ = nullptr;
  Window w_ = 0;
};

TEST(XServerTest, RunsUnderDisplayAndRestoresTheEnvironment) {
  ZEP_REQUIRE_SCREEN();
  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(screentest::Server()->DisplayName(), display);
  EXPECT_STREQ(std::getenv("ZEP_UI_HEADLESS"), "0");
  {
    // A second server takes another number and gives DISPLAY back.
    screentest::XServer second(320, 200);
    ASSERT_TRUE(second.Running());
    EXPECT_NE(second.DisplayName(), screentest::Server()->DisplayName());
    EXPECT_EQ(second.DisplayName(), std::getenv("DISPLAY"));
  }
  EXPECT_EQ(screentest::Server()->DisplayName(), std::getenv("DISPLAY"));
}

TEST(XServerTest, InjectedPointerMovesOnTheScreen) {
  ZEP_REQUIRE_SCREEN();
  auto* server = screentest::Server();
  Display* d = static_cast<Display*>(server->Connection());
  server->MoveTo(123, 45);
  Window root, child;
  int rx = 0, ry = 0, wx, wy;
  unsigned mask;
  ASSERT_TRUE(XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask));
  EXPECT_EQ(rx, 123);
  EXPECT_EQ(ry, 45);
}

TEST(XServerTest, FindsWindowsAndSendsTheCloseRequest) {
  ZEP_REQUIRE_SCREEN();
  auto* server = screentest::Server();
  RawWindow raw("xserver test window");
  ASSERT_NE(raw.w_, 0u);
  EXPECT_EQ(server->FindWindowByTitle("xserver test window"), raw.w_);
  EXPECT_EQ(server->FindWindowByTitle("no such window"), 0u);
  EXPECT_EQ(server->FindWindowByPid(getpid()), raw.w_);

  screentest::XServer::Geometry g;
  ASSERT_TRUE(server->GetGeometry(raw.w_, &g));
  EXPECT_EQ(g.x, 40);
  EXPECT_EQ(g.y, 50);
  EXPECT_EQ(g.width, 200);
  EXPECT_EQ(g.height, 100);
  EXPECT_TRUE(g.viewable);

  server->CloseWindow(raw.w_);
  bool closed = false;
  EXPECT_TRUE(screentest::WaitFor([&] {
    while (XPending(raw.d_) > 0) {
      XEvent e;
      XNextEvent(raw.d_, &e);
      if (e.type == ClientMessage &&
          static_cast<Atom>(e.xclient.data.l[0]) == XInternAtom(raw.d_, "WM_DELETE_WINDOW", False))
        closed = true;
    }
    return closed;
  }));
}

}  // namespace

namespace {

// The helper's own queries about a window that went away (a frame a window
// manager dropped, a program's window closed) never meet the process-wide
// error handler, even Xlib's default, which would end the test binary.
TEST(XServerTest, QueriesAboutAWindowThatWentAwayNeverEndTheProcess) {
  ZEP_REQUIRE_SCREEN();
  screentest::XServer server(320, 240);
  ASSERT_TRUE(server.Running());
  unsigned long gone = 0;
  {
    RawWindow raw("xserver gone");
    ASSERT_NE(raw.d_, nullptr);
    gone = raw.w_;
  }
  auto* before = XSetErrorHandler(nullptr);  // Xlib's default: an error would exit
  Display* d = static_cast<Display*>(server.Connection());
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  EXPECT_FALSE(XQueryTree(d, gone, &root, &parent, &children, &count));
  XWindowAttributes a{};
  EXPECT_FALSE(XGetWindowAttributes(d, gone, &a));
  XMapWindow(d, gone);
  XSync(d, False);
  screentest::XServer::Geometry g;
  EXPECT_FALSE(server.GetGeometry(gone, &g));
  XSetErrorHandler(before);
}

}  // namespace
