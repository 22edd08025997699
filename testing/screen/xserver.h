// A private X server for tests that need a screen: Xvfb on a display number
// it picks itself, 1280 x 800 x 24, local connections only. While it runs,
// DISPLAY names it (and ZEP_UI_HEADLESS is 0); both come back as they were
// when it stops. Input is injected through the XTEST extension on the
// helper's own connection, as a user at the keyboard and mouse would give it.
//
// Xlib types stay out of this header: windows and key symbols are plain
// unsigned longs, the connection a void* (Display*).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace screentest {

class XServer {
 public:
  // Xvfb can be run (it is on PATH).
  static bool Available();

  // Starts the server and waits (bounded) until it takes connections.
  XServer(int width = 1280, int height = 800);
  // Stops the server, reaps it and restores the environment.
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool Running() const { return display_ != nullptr; }
  const std::string& DisplayName() const { return name_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The helper's own connection (Display*), for queries in tests.
  void* Connection() const { return display_; }

  // Kills the server at once, as a crash would (the helper's connection is
  // closed first); the environment stays as it is until destruction.
  void Kill();

  // Pointer input at root (screen) coordinates; every call ends with XSync.
  void MoveTo(int x, int y);
  void Press(int button);
  void Release(int button);
  void Click(int button, int x, int y);
  void DoubleClick(int button, int x, int y);
  // Press at `from`, a few moves on the way, release at `to`.
  void Drag(int fromX, int fromY, int toX, int toY, int button = 1);

  // Keyboard input by key symbol (XK_a, XK_Return, ...).
  void KeyDown(unsigned long keysym);
  void KeyUp(unsigned long keysym);
  void Key(unsigned long keysym);

  // What a window manager sends when the user closes a window.
  void CloseWindow(unsigned long window);
  // A mapped or unmapped window whose title (_NET_WM_NAME or WM_NAME) is
  // `title`, or whose _NET_WM_PID is `pid`; 0 when there is none.
  unsigned long FindWindowByTitle(const std::string& title);
  unsigned long FindWindowByPid(pid_t pid);

  struct Geometry {
    int x = 0, y = 0;  // root coordinates of the window's inside
    int width = 0, height = 0;
    bool viewable = false;  // mapped, and every ancestor mapped
    unsigned long parent = 0;
  };
  bool GetGeometry(unsigned long window, Geometry* out);
  // The colour at a root point as 0x00RRGGBB; 0xFFFFFFFF off screen.
  unsigned long RootPixel(int x, int y);

 private:
  void Sync();
  void Stop();

  pid_t pid_ = -1;
  void* display_ = nullptr;
  std::string name_;
  int width_ = 0;
  int height_ = 0;
  bool hadDisplay_ = false;
  std::string oldDisplay_;
  bool hadHeadless_ = false;
  std::string oldHeadless_;
};

// Runs the calling thread's window messages between checks of `done` until
// it holds or `timeoutMs` real milliseconds pass.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// The server of the test binary's screen environment (environment.cpp,
// compiled into the test binary); null when Xvfb is not installed or did not
// start.
XServer* Server();
namespace detail {
void SetServer(XServer* server);
}  // namespace detail

}  // namespace screentest

// First statement of a screen test: skips it when there is no X server.
// Fails it when Xvfb is installed but did not start.
#define ZEP_REQUIRE_SCREEN()                                                   \
  do {                                                                         \
    if (!::screentest::XServer::Available()) GTEST_SKIP() << "Xvfb is not installed"; \
    ASSERT_NE(::screentest::Server(), nullptr) << "Xvfb did not start";        \
  } while (0)
