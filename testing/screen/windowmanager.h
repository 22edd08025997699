// A window manager (openbox) on the test's X server, for tests of what a
// window manager makes of our windows: frames, placement, focus, dialogs.
// It runs from construction until destruction (killed and reaped then,
// whatever happened); tests skip when openbox is not installed.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace screentest {

class XServer;

class WindowManager {
 public:
  // openbox can be run (it is on PATH).
  static bool Available();

  // Starts openbox on `server` and waits (bounded) until it manages the
  // screen (_NET_SUPPORTING_WM_CHECK on the root window).
  explicit WindowManager(XServer& server);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool Running() const { return running_; }

 private:
  bool Announced() const;
  bool Manages(std::chrono::steady_clock::time_point end) const;
  void LibraryHears(int running, std::chrono::steady_clock::time_point end) const;

  XServer& server_;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace screentest

// In a screen test: skips it when openbox is not installed; fails it when
// it does not start.
#define ZEP_REQUIRE_WINDOW_MANAGER(wm)                                                   \
  if (!::screentest::WindowManager::Available()) GTEST_SKIP() << "openbox is not installed"; \
  ::screentest::WindowManager wm(*::screentest::Server());                               \
  ASSERT_TRUE(wm.Running()) << "openbox did not start"
