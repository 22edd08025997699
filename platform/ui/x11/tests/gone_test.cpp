// A display that goes away (its server killed) leaves the windows working in
// memory: nothing crashes or hangs, and windows are made and destroyed as
// before. The server is killed in a child run of this binary so that the
// process under test looks at its own display first.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/ui/uitest.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "testing/screen/xserver.h"

// Two tests work as a pair through one binary. The parent test starts the binary again with a
// marker variable in its environment and a filter naming the child test, which skips itself
// without that variable. The child shows a window and a child window on a server of its own, kills
// the server and keeps calling window functions. Its result comes back as an exit status and as
// test output through a pipe, which the parent reads under a time limit.
extern char** environ;

namespace {

constexpr char kChildVariable[] = "ZEP_SCREEN_GONE_CHILD";

// The black corner is what the child test later reads back to prove that painting still runs
// without a display.
LRESULT Paint(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    RECT r{0, 0, 10, 10};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(DisplayGone, Child) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by DisplayGone.WindowsCarryOnInMemory";
  ZEP_REQUIRE_SCREEN();
  screentest::XServer own(640, 480);  // DISPLAY names it before the library first looks
  ASSERT_TRUE(own.Running());
  WNDCLASSW wc{};
  wc.lpfnWndProc = Paint;
  wc.lpszClassName = L"GoneTestWindow";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND top = CreateWindowExW(0, L"GoneTestWindow", L"gone", WS_VISIBLE, 10, 10, 100, 80, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(top, nullptr);
  HWND child = CreateWindowExW(0, L"GoneTestWindow", L"", WS_CHILD | WS_VISIBLE, 5, 5, 40, 30, top, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(platform::ui::screen::OnScreen());
  ASSERT_NE(platform::ui::screen::NativeWindow(child), 0u);
  // The condition never holds, so this only lets the time limit run out before the kill.
  screentest::WaitFor([] { return false; }, 100);

  own.Kill();
  // The loss may be noticed in any round, so each repeats the whole mix of calls. Position and
  // size change every time: x goes from 10 to 59 and the width from 100 to 149.
  for (int i = 0; i < 50; ++i) {
    MoveWindow(top, 10 + i, 10, 100 + i, 80, TRUE);
    SetWindowTextW(top, L"still here");
    InvalidateRect(top, nullptr, TRUE);
    UpdateWindow(top);
    SetCapture(child);
    ReleaseCapture();
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_HAND_ID)));
    // Even rounds ask for full screen, odd ones leave it; the result is ignored because either may
    // fail once the display is gone.
    platform::ui::screen::SetNativeFullScreen(child, i % 2 == 0);
    platform::ui::screen::Beep();
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    EXPECT_TRUE(platform::ui::test::ReadPixels(top, &rgba, &w, &h));
    platform::ui::test::Pump();
  }
  EXPECT_TRUE(screentest::WaitFor([] { return !platform::ui::screen::OnScreen(); }));
  EXPECT_EQ(platform::ui::screen::NativeDisplay(), nullptr);
  HWND later = CreateWindowExW(0, L"GoneTestWindow", L"later", WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr, nullptr,
                               nullptr);
  EXPECT_NE(later, nullptr);
  // Pixel 1,1 lies inside the 10 x 10 square that Paint fills.
  EXPECT_EQ(platform::ui::test::PixelOf(later, 1, 1), RGB(0, 0, 0));
  EXPECT_TRUE(DestroyWindow(later));
  EXPECT_TRUE(DestroyWindow(top));
  EXPECT_FALSE(IsWindow(child));
  platform::ui::test::Pump();
  UnregisterClassW(L"GoneTestWindow", nullptr);
}

TEST(DisplayGone, WindowsCarryOnInMemory) {
  ZEP_REQUIRE_SCREEN();
  if (std::getenv(kChildVariable) != nullptr) GTEST_SKIP() << "the child run";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildVariable) + "=1");
  // These pointers refer into the strings of env, so env must be complete before this and outlive
  // the spawn.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=DisplayGone.Child";
  char* argv[] = {&exe[0], &filter[0], nullptr};
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With this write end still open here, the read below would never meet end of file.
  close(out[1]);
  ASSERT_EQ(spawned, 0);
  // Bounded: a child that hangs is killed and the test fails.
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  bool eof = false;
  while (!eof && std::chrono::steady_clock::now() < end) {
    pollfd p{out[0], POLLIN, 0};
    // Waking every 200 ms lets the loop check its deadline while the child is silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) {
      eof = true;
    } else if (text.size() < (1u << 20)) {
      // Past 1 MiB output is still read but dropped, so a talkative child does not block on a full
      // pipe.
      text.append(buf, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  if (!eof) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(eof) << "the child hung:\n" << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  // A skipped test also exits with 0, so the output must show that the child really ran.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
  EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
}

}  // namespace
