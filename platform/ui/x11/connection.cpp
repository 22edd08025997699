// Choosing the display, the connection, its lock and its error handling.
#include "platform/ui/state.h"
#include "platform/ui/x11/backend.h"
#include "platform/ui/x11/xlib.h"

#include <X11/cursorfont.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace ui {
namespace x11 {
namespace {

std::once_flag g_once;
std::atomic<bool> g_enabled{false};
std::atomic<bool> g_gone{false};
int g_wake[2] = {-1, -1};

std::mutex& Lock() {
  static std::mutex* m = new std::mutex;  // lives until the process ends
  return *m;
}

XConnection& Conn() {
  static XConnection* c = new XConnection;
  return *c;
}

int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Requests about windows that went away meanwhile (a native window the
// player's own connection destroyed, a window the server already dropped)
// are expected; no X error ends the process.
int OnError(Display*, XErrorEvent* e) {
  if (Conn().shmMajor >= 0 && e->request_code == Conn().shmMajor) Conn().shmRefused = true;
  return 0;
}

// The server went away: stop using it. Xlib would end the process after
// this handler; the exit handler below returns instead.
int OnIoError(Display*) {
  g_gone = true;
  return 0;
}

void OnIoErrorExit(Display*, void*) { g_gone = true; }

// libX11 frees its global lock in its own library destructor when the
// process ends, and every Xlib call after that (XSetErrorHandler among
// them) faults on the freed lock. This object is made when the display is
// opened, after the process's last handlers were set up, so it is destroyed
// as the process ends before any library destructor runs: from then on the
// connection counts as gone (nothing asks the display anything) and the
// input thread is stopped.
struct ConnectionRetirer {
  ~ConnectionRetirer() { Retire(); }
};

void Open() {
  const char* headless = std::getenv("ZEP_UI_HEADLESS");
  if (headless != nullptr && std::strcmp(headless, "1") == 0) return;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == 0) return;
  XInitThreads();
  Display* d = XOpenDisplay(name);
  if (d == nullptr) return;
  XConnection& c = Conn();
  c.d = d;
  c.screen = DefaultScreen(d);
  c.root = RootWindow(d, c.screen);
  c.visual = DefaultVisual(d, c.screen);
  c.depth = DefaultDepth(d, c.screen);
  // 24 and 32 bit true-colour visuals with 8 bits a colour.
  if (c.visual->c_class != TrueColor || (c.depth != 24 && c.depth != 32) || c.visual->red_mask == 0 ||
      (c.visual->red_mask >> ShiftOf(c.visual->red_mask)) != 0xFF) {
    XCloseDisplay(d);
    c.d = nullptr;
    return;
  }
  c.redShift = ShiftOf(c.visual->red_mask);
  c.greenShift = ShiftOf(c.visual->green_mask);
  c.blueShift = ShiftOf(c.visual->blue_mask);
  c.width = DisplayWidth(d, c.screen);
  c.height = DisplayHeight(d, c.screen);
  XSetErrorHandler(OnError);
  XSetIOErrorHandler(OnIoError);
  XSetIOErrorExitHandler(d, OnIoErrorExit, nullptr);
  c.gc = XCreateGC(d, c.root, 0, nullptr);
  Atoms& a = c.atoms;
  a.wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
  a.wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  a.netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  a.utf8 = XInternAtom(d, "UTF8_STRING", False);
  a.netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  a.netWmState = XInternAtom(d, "_NET_WM_STATE", False);
  a.netWmStateFullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  c.arrow = XCreateFontCursor(d, XC_left_ptr);
  c.hand = XCreateFontCursor(d, XC_hand2);
  c.ibeam = XCreateFontCursor(d, XC_xterm);
  if (std::getenv("ZEP_UI_NO_SHM") == nullptr) ShmInit(c);
  XSync(d, False);
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  g_enabled = true;
  static ConnectionRetirer retirer;
  StartInput();
}

}  // namespace

bool Enabled() {
  std::call_once(g_once, Open);
  return g_enabled.load();
}

bool Active() { return g_enabled.load() && !g_gone.load(); }
bool Gone() { return g_gone.load(); }
XConnection& X() { return Conn(); }
std::unique_lock<std::mutex> XLock() {
  std::unique_lock<std::mutex> hold(Lock());
  // The error handler is one for the whole process, and libmpv's X11 video
  // output sets it back to Xlib's default (which ends the process) when the
  // output ends; ours is put back before each use of the connection.
  if (g_enabled.load() && !g_gone.load()) XSetErrorHandler(OnError);
  return hold;
}

void Retire() {
  {
    auto g = XLock();
    g_gone = true;
  }
  StopInput();
}

int WakeFd() { return g_wake[0]; }

void WakeInput() {
  if (g_wake[1] < 0) return;
  const char b = 1;
  ssize_t n = write(g_wake[1], &b, 1);
  (void)n;
}

void* Connection() { return Active() ? Conn().d : nullptr; }

void Bell() {
  if (!Active()) return;
  auto g = XLock();
  if (Gone()) return;
  XBell(Conn().d, 0);
  XFlush(Conn().d);
}

namespace {
thread_local bool t_fromScreen = false;
}  // namespace

bool FromScreen() { return t_fromScreen; }
void SetFromScreen(bool on) { t_fromScreen = on; }

}  // namespace x11
}  // namespace ui
}  // namespace platform
