/*
 * Runs Xvfb as a child process and drives it over one Xlib connection. The constructor saves the
 * environment, forks, reads the display number from a pipe, connects, and only then points DISPLAY
 * at the new server; a failure once the child exists goes through Stop, which reaps it and puts
 * the environment back. A non-null display_ is the sign of a running server, and the public input
 * and query methods give up early without it. Input goes out as XTEST events followed by a sync.
 * Errors on this connection are dropped, so queries tell of a vanished window by their results.
 */
#include "testing/screen/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ui/uitest.h"

namespace screentest {
namespace {

using Clock = std::chrono::steady_clock;

Display* Dpy(void* p) { return static_cast<Display*>(p); }

bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string all(path);
  size_t start = 0;
  // Goes round once more when start equals the length, which is how an empty last entry gets its
  // turn.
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

// Keeps "was set" apart from the value, because an unset variable and an empty one have to be
// restored differently.
void SaveEnv(const char* name, bool* had, std::string* old) {
  const char* v = std::getenv(name);
  *had = v != nullptr;
  if (v != nullptr) *old = v;
}

void RestoreEnv(const char* name, bool had, const std::string& old) {
  if (had)
    setenv(name, old.c_str(), 1);
  else
    unsetenv(name);
}

// Reads the display number Xvfb writes to -displayfd once it listens.
bool ReadDisplayNumber(int fd, int limitMs, std::string* number) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  std::string got;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    // A timeout or an interrupting signal only leads back to the deadline check above.
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;  // the server went away
    // The number may arrive in pieces, so bytes are gathered until the newline shows that it is
    // complete.
    got.append(buf, static_cast<size_t>(n));
    if (got.find('\n') != std::string::npos) break;
  }
  while (!got.empty() && (got.back() == '\n' || got.back() == ' ')) got.pop_back();
  if (got.empty() || got.find_first_not_of("0123456789") != std::string::npos) return false;
  *number = got;
  return true;
}

// Errors on the helper's connection are the test's to see in what its
// queries return (a window the test looks at may be gone any time): each
// is dropped as Xlib reads it, on this connection only, so none ever meets
// the process-wide error handler (which the window library, or libmpv's
// video output putting Xlib's default back, may have set).
using WireToError = Bool (*)(Display*, XErrorEvent*, void*);
extern "C" WireToError XESetWireToError(Display* display, int error_number, WireToError proc);

// False tells Xlib there is nothing to report, so it does not call the error handler.
Bool DropError(Display*, XErrorEvent*, void*) { return False; }

void DropEveryError(Display* d) {
  // X error codes are one byte and 0 means success, so 1 to 255 takes in the core errors and those
  // of extensions.
  for (int code = 1; code < 256; ++code) XESetWireToError(d, code, DropError);
}

XServer* g_server = nullptr;

}  // namespace

bool XServer::Available() { return OnPath("Xvfb"); }

XServer::XServer(int width, int height) : width_(width), height_(height) {
  SaveEnv("DISPLAY", &hadDisplay_, &oldDisplay_);
  SaveEnv("ZEP_UI_HEADLESS", &hadHeadless_, &oldHeadless_);
  int fds[2];
  // Both ends close on exec, so other programs started by this process do not inherit them; the
  // child lifts the flag from the write end alone.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fdText = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-screen", "0", screen, "-nolisten", "tcp",
                                   "-displayfd", fdText, "-noreset"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until exec. All of it is
  // built before the fork, leaving the child only to pass it on.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The server dies with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Catches a parent that died between the fork and prctl, for which no death signal would come.
    if (getppid() != parent) _exit(127);
    fcntl(fds[1], F_SETFD, 0);  // the display fd stays open across exec
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // In a process group of its own the server does not get signals meant for the test's group,
    // such as Ctrl-C at the terminal.
    setpgid(0, 0);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // The child must hold the only write end. Otherwise a server that dies early would not show as
  // end of file, and the read would last its full 20 seconds.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  std::string number;
  const bool announced = ReadDisplayNumber(fds[0], 20000, &number);
  close(fds[0]);
  if (!announced) {
    Stop();
    return;
  }
  name_ = ":" + number;
  // The announcement comes once it listens; still check it answers.
  const auto end = Clock::now() + std::chrono::seconds(10);
  Display* d = nullptr;
  while (d == nullptr && Clock::now() < end) {
    d = XOpenDisplay(name_.c_str());
    if (d == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (d == nullptr) {
    Stop();
    return;
  }
  int event, error, major, minor;
  // All injected input depends on XTEST, so a server without it counts as not started.
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    Stop();
    return;
  }
  DropEveryError(d);
  display_ = d;
  // Changed only now that the server answers; until here the process still sees its old display.
  setenv("DISPLAY", name_.c_str(), 1);
  setenv("ZEP_UI_HEADLESS", "0", 1);
}

XServer::~XServer() {
  // The connection goes before the server does, because Xlib ends the process when it finds a
  // connection broken.
  if (display_ != nullptr) XCloseDisplay(Dpy(display_));
  display_ = nullptr;
  Stop();
}

void XServer::Kill() {
  if (display_ != nullptr) XCloseDisplay(Dpy(display_));
  display_ = nullptr;
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Lets the later Stop skip the signalling and waiting and only restore the environment.
  pid_ = -1;
}

void XServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Bounded: a server that does not end in 5 s is killed.
    const auto end = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // The result is 0 while the child still runs; its pid, or -1 when there is nothing to wait
    // for, ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
  }
  RestoreEnv("DISPLAY", hadDisplay_, oldDisplay_);
  RestoreEnv("ZEP_UI_HEADLESS", hadHeadless_, oldHeadless_);
}

// Returns once the server has processed everything sent so far, so the effect of an input can be
// queried right after it. It does not test display_; its callers do.
void XServer::Sync() { XSync(Dpy(display_), False); }

void XServer::MoveTo(int x, int y) {
  if (display_ == nullptr) return;
  XTestFakeMotionEvent(Dpy(display_), 0, x, y, CurrentTime);
  Sync();
}

void XServer::Press(int button) {
  if (display_ == nullptr) return;
  XTestFakeButtonEvent(Dpy(display_), static_cast<unsigned>(button), True, CurrentTime);
  Sync();
}

void XServer::Release(int button) {
  if (display_ == nullptr) return;
  XTestFakeButtonEvent(Dpy(display_), static_cast<unsigned>(button), False, CurrentTime);
  Sync();
}

void XServer::Click(int button, int x, int y) {
  MoveTo(x, y);
  Press(button);
  Release(button);
}

void XServer::DoubleClick(int button, int x, int y) {
  Click(button, x, y);
  // The first click left the pointer in place, so the second needs no move.
  Press(button);
  Release(button);
}

void XServer::Drag(int fromX, int fromY, int toX, int toY, int button) {
  MoveTo(fromX, fromY);
  Press(button);
  const int steps = 4;
  // Multiplying before dividing makes the last step land exactly on the target: from 0 to 10 the
  // stops are 2, 5, 7 and 10. The moves in between let the program see a drag under way and not
  // one jump.
  for (int i = 1; i <= steps; ++i)
    MoveTo(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
  Release(button);
}

// Presses the key that carries the symbol and adds no modifier: where XK_a and XK_A share a key,
// both press the same one, and the caller holds Shift. A symbol that no key carries gives code 0,
// and nothing is sent.
void XServer::KeyDown(unsigned long keysym) {
  if (display_ == nullptr) return;
  const KeyCode code = XKeysymToKeycode(Dpy(display_), keysym);
  if (code == 0) return;
  XTestFakeKeyEvent(Dpy(display_), code, True, CurrentTime);
  Sync();
}

void XServer::KeyUp(unsigned long keysym) {
  if (display_ == nullptr) return;
  const KeyCode code = XKeysymToKeycode(Dpy(display_), keysym);
  if (code == 0) return;
  XTestFakeKeyEvent(Dpy(display_), code, False, CurrentTime);
  Sync();
}

void XServer::Key(unsigned long keysym) {
  KeyDown(keysym);
  KeyUp(keysym);
}

void XServer::CloseWindow(unsigned long window) {
  if (display_ == nullptr) return;
  Display* d = Dpy(display_);
  XEvent e;
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  XSendEvent(d, window, False, NoEventMask, &e);
  Sync();
}

namespace {

// Walks the window tree from `root`, depth first; `match` decides.
Window FindWindow(Display* d, Window root, const std::function<bool(Window)>& match, int depth = 0) {
  if (depth > 16) return 0;
  Window rootReturn, parent, *children = nullptr;
  unsigned count = 0;
  // A window that vanished during the walk ends only its own branch; the caller goes on with the
  // siblings.
  if (!XQueryTree(d, root, &rootReturn, &parent, &children, &count)) return 0;
  Window found = 0;
  // All children of a level are tested before any is entered, so an outer window wins over a match
  // inside it. The root itself is not tested.
  for (unsigned i = 0; i < count && found == 0; ++i)
    if (match(children[i])) found = children[i];
  for (unsigned i = 0; i < count && found == 0; ++i) found = FindWindow(d, children[i], match, depth + 1);
  if (children != nullptr) XFree(children);
  return found;
}

bool ReadProperty(Display* d, Window w, Atom property, Atom type, int format, std::string* bytes) {
  Atom actualType;
  int actualFormat;
  unsigned long items, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 4096, False, type, &actualType, &actualFormat, &items, &after,
                         &data) != Success)
    return false;
  // The call also succeeds when the property is absent or has another type, so the type and format
  // actually found decide.
  const bool ok = data != nullptr && actualType == type && actualFormat == format;
  // Xlib returns format 32 items as longs, so with 8-byte longs a single item yields 8 bytes here.
  // FindWindowByPid copies the value back out as a long for that reason.
  if (ok) bytes->assign(reinterpret_cast<char*>(data), items * static_cast<unsigned long>(format == 32 ? sizeof(long) : format / 8));
  if (data != nullptr) XFree(data);
  return ok;
}

}  // namespace

unsigned long XServer::FindWindowByTitle(const std::string& title) {
  if (display_ == nullptr) return 0;
  Display* d = Dpy(display_);
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Window w = FindWindow(d, DefaultRootWindow(d), [&](Window w) {
    std::string name;
    if (ReadProperty(d, w, netName, utf8, 8, &name) && name == title) return true;
    // Reached also when _NET_WM_NAME exists but differs, so a match on either title is enough.
    return ReadProperty(d, w, XA_WM_NAME, XA_STRING, 8, &name) && name == title;
  });
  XSync(d, False);
  return w;
}

unsigned long XServer::FindWindowByPid(pid_t pid) {
  if (display_ == nullptr) return 0;
  Display* d = Dpy(display_);
  const Atom netPid = XInternAtom(d, "_NET_WM_PID", False);
  const Window w = FindWindow(d, DefaultRootWindow(d), [&](Window w) {
    std::string value;
    // The size test guards the copy below against a property that holds no items.
    if (!ReadProperty(d, w, netPid, XA_CARDINAL, 32, &value) || value.size() < sizeof(long)) return false;
    long v;
    std::memcpy(&v, value.data(), sizeof v);
    return v == static_cast<long>(pid);
  });
  XSync(d, False);
  return w;
}

bool XServer::GetGeometry(unsigned long window, Geometry* out) {
  if (display_ == nullptr) return false;
  Display* d = Dpy(display_);
  XWindowAttributes a;
  bool ok = XGetWindowAttributes(d, window, &a) != 0;
  Window child;
  int x = 0, y = 0;
  // The attributes give a position relative to the parent, which is a frame once a window manager
  // has stepped in. Translating the window's own origin gives root coordinates: inside at 4,20 in
  // a borderless frame at 100,100 gives 104,120.
  if (ok) ok = XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) != 0;
  Window root, parent = 0, *children = nullptr;
  unsigned count = 0;
  // Only the parent is wanted. If this query fails, parent stays 0 and the rest still counts.
  if (ok && XQueryTree(d, window, &root, &parent, &children, &count) && children != nullptr) XFree(children);
  XSync(d, False);
  // The caller's struct is written only on success, so after a failure it holds what it held
  // before.
  if (!ok) return false;
  out->x = x;
  out->y = y;
  out->width = a.width;
  out->height = a.height;
  out->viewable = a.map_state == IsViewable;
  out->parent = parent;
  return true;
}

unsigned long XServer::RootPixel(int x, int y) {
  if (display_ == nullptr || x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFFul;
  Display* d = Dpy(display_);
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xFFFFFFFFul;
  // Keeping 24 bits means that no real colour can equal the 0xFFFFFFFF returned for failure.
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
  XDestroyImage(image);
  return pixel;
}

// Pumps before each check, so the condition sees the effect of messages already waiting. It is
// checked at least once, even with a timeout of 0, and once more when the deadline passes during a
// sleep.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    platform::ui::test::Pump();
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

XServer* Server() { return g_server; }

namespace detail {
// Only the pointer is stored; nothing here deletes the server.
void SetServer(XServer* server) { g_server = server; }
}  // namespace detail

}  // namespace screentest
