// A process that shows windows on a display ends cleanly: no thread of the
// window library is still running (and could be inside Xlib) once the
// libraries' destructors have run. libX11 frees its global lock in its own
// destructor; the input thread used to keep polling the display after that
// and faulted on the freed lock now and then as a windowed program closed.
// The check itself runs in a child run of this binary (lastwords.cpp).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/ui/winuser.h"
#include "testing/screen/xserver.h"

extern char** environ;
extern "C" bool ZepLastWordsSet();  // lastwords.cpp

namespace {

constexpr char kEndChildVariable[] = "ZEP_SCREEN_END_CHILD";
constexpr char kClean[] = "process end: no other thread after the library destructors";

TEST(ProcessEnd, Child) {
  if (std::getenv(kEndChildVariable) == nullptr) GTEST_SKIP() << "run by ProcessEnd.NoThreadOutlivesTheLibraries";
  ZEP_REQUIRE_SCREEN();
  ASSERT_TRUE(ZepLastWordsSet());
  // A display of its own that stays up until the process has ended, so the
  // input thread has something to read to the last (never destroyed; the
  // server goes with this process).
  alignas(screentest::XServer) static unsigned char storage[sizeof(screentest::XServer)];
  auto* own = new (storage) screentest::XServer(320, 240);
  ASSERT_TRUE(own->Running());
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"EndTestWindow";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND top = CreateWindowExW(0, L"EndTestWindow", L"end", WS_VISIBLE, 10, 10, 100, 80, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(platform::ui::screen::OnScreen());
  ASSERT_NE(platform::ui::screen::NativeWindow(top), 0u);
  // The window stays: the process ends with it on the screen.
}

// Runs the child and returns its output; `status` is its wait status.
std::string RunChild(int* status) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kEndChildVariable) + "=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=ProcessEnd.Child";
  char* argv[] = {&exe[0], &filter[0], nullptr};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return "not started";
  }
  // Bounded: a child that hangs is killed.
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool eof = false;
  while (!eof && std::chrono::steady_clock::now() < end) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) {
      eof = true;
    } else if (text.size() < (1u << 20)) {
      text.append(buf, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  if (!eof) {
    kill(pid, SIGKILL);
    text += "\n(the child hung and was killed)";
  }
  waitpid(pid, status, 0);
  return text;
}

TEST(ProcessEnd, NoThreadOutlivesTheLibraries) {
  ZEP_REQUIRE_SCREEN();
  if (std::getenv(kEndChildVariable) != nullptr) GTEST_SKIP() << "the child run";
  // A few times: the input thread's last round is a matter of timing.
  for (int run = 0; run < 3; ++run) {
    int status = 0;
    const std::string text = RunChild(&status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << "\n" << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
    EXPECT_NE(text.find(kClean), std::string::npos) << text;
  }
}

}  // namespace
