// openbox on the test's X server.
#include "testing/screen/windowmanager.h"

#include "platform/ui/screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "testing/screen/xserver.h"

namespace screentest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartMs = 10000;
constexpr int kStopMs = 5000;
constexpr int kProbeMs = 300;

// Tries each PATH entry in order; an empty entry means the current directory, as in a shell. The
// loop bound includes the length itself so that a trailing colon counts: for "/bin:" (5
// characters) start becomes 5 after the first entry, and the second pass tests ".".
bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string all(path);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool WindowManager::Available() { return OnPath("openbox"); }

WindowManager::WindowManager(XServer& server) : server_(server) {
  if (!server.Running()) return;
  const std::string display = server.DisplayName();
  // Taken before the fork, so that the child can compare it with its parent afterwards.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If the test process was gone
    // before that, the child already has another parent and leaves by itself.
    if (getppid() != parent) _exit(127);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    setenv("DISPLAY", display.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return;
  pid_ = pid;
  // One deadline covers the whole start: the announcement, the probing and the wait for the
  // library share these 10 seconds.
  const auto end = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (Clock::now() < end) {
    if (Announced()) {
      running_ = Manages(end);
      // The window library of this process (when it is on the display)
      // has heard of it too, so its next window is the manager's to place.
      if (running_) LibraryHears(1, end);
      return;
    }
    // openbox ended early, for instance with 127 when exec failed. It is reaped here, and pid_
    // goes back to -1 so that the destructor does not signal a process id that may belong to
    // someone else by then.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WindowManager::~WindowManager() {
  // Tests pid_ rather than running_: a manager that started but missed the deadline still has to
  // be stopped and reaped.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto end = Clock::now() + std::chrono::milliseconds(kStopMs);
  bool ended = false;
  while (Clock::now() < end && !ended) {
    ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (running_) LibraryHears(0, Clock::now() + std::chrono::milliseconds(kStopMs));
}

// Waits (bounded) until the window library of this process, when it is on
// the display, says a window manager runs (1) or not (0).
void WindowManager::LibraryHears(int running, std::chrono::steady_clock::time_point end) const {
  while (Clock::now() < end) {
    const int seen = platform::ui::screen::WindowManagerSeen();
    if (seen < 0 || seen == running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A window mapped now is framed soon: the window manager announces itself
// before it takes windows on, and a window mapped in between is never
// shown. Probes until one is framed, or `end`.
bool WindowManager::Manages(std::chrono::steady_clock::time_point end) const {
  // Needs a live connection; the constructor calls this only after Announced has used the same one
  // with success.
  Display* d = static_cast<Display*>(server_.Connection());
  const ::Window root = DefaultRootWindow(d);
  while (Clock::now() < end) {
    const ::Window probe = XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    bool framed = false;
    // Each probe has 300 ms, cut short by the overall deadline. One that stays unframed is
    // destroyed and a fresh one mapped, because waiting longer on a window mapped too early would
    // not help.
    const auto probeEnd = std::min(end, Clock::now() + std::chrono::milliseconds(kProbeMs));
    while (!framed && Clock::now() < probeEnd) {
      ::Window r = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      // A manager frames a window by giving it a new parent, so any parent other than the root
      // means it was taken on.
      if (XQueryTree(d, probe, &r, &parent, &children, &count)) framed = parent != root;
      if (children) XFree(children);
      if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    if (framed) return true;
  }
  return false;
}

bool WindowManager::Announced() const {
  Display* d = static_cast<Display*>(server_.Connection());
  if (d == nullptr) return false;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool ok = false;
  if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && type == XA_WINDOW && count == 1) {
    // Xlib hands out format 32 data as an array of longs, whatever their size. The named window is
    // then queried, because the property can outlast the manager that set it; a dead id makes the
    // query return 0.
    const ::Window wm = static_cast<::Window>(reinterpret_cast<unsigned long*>(data)[0]);
    XWindowAttributes a{};
    ok = XGetWindowAttributes(d, wm, &a) != 0;
  }
  if (data) XFree(data);
  return ok;
}

}  // namespace screentest
