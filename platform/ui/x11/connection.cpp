// Choosing the display, the connection, its lock and its error handling.
#include "platform/ui/screen.h"
#include "platform/ui/state.h"
#include "platform/ui/x11/backend.h"
#include "platform/ui/x11/xlib.h"
#include "platform/ui/x11/wmhints.h"

#include <X11/cursorfont.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/win32/log.h"
#include "platform/win32/ownerthread.h"

// Xlib's per-connection error conversion (Xlibint.h, which cannot be
// included beside this library's BOOL). The wire error is not looked at.
extern "C" {
using ZepWireToError = Bool (*)(Display*, XErrorEvent*, void*);
ZepWireToError XESetWireToError(Display* display, int error_number, ZepWireToError proc);
}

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

thread_local bool t_held = false;

std::atomic<int> g_unexpected{0};
std::atomic<screen::XErrorHook> g_hook{nullptr};

// An unexpected error is written to the log once for each request and error
// code (a fault that repeats does not flood the terminal).
bool FirstOfItsKind(const XErrorEvent& e) {
  static std::mutex* m = new std::mutex;
  static auto* seen = new std::set<std::pair<int, int>>;
  constexpr size_t kMaxKinds = 64;
  std::lock_guard<std::mutex> g(*m);
  if (seen->size() >= kMaxKinds) return false;
  return seen->insert({e.request_code, e.error_code}).second;
}

void Unexpected(const XErrorEvent& e) {
  ++g_unexpected;
  if (FirstOfItsKind(e)) {
    log::Warning("x11", "unexpected X error " + std::to_string(e.error_code) + " on request " +
                            std::to_string(e.request_code) + "." + std::to_string(e.minor_code) +
                            " (resource " + std::to_string(e.resourceid) + ")");
  }
  if (screen::XErrorHook hook = g_hook.load()) hook(e.request_code, e.error_code);
}

// The X windows the connection made, while they are ours, and the last
// ones it destroyed with the serial of the request that destroyed each.
struct Owned {
  std::mutex m;
  std::unordered_set<unsigned long> live;
  std::deque<std::pair<unsigned long, unsigned long>> retired;  // id, serial of its destroy
};
constexpr size_t kMaxRetired = 256;

Owned& Own() {
  static Owned* o = new Owned;
  return *o;
}

// `id` was a window of ours when the request of `serial` was made: an error
// about it then means another client destroyed it (we hear that as its
// DestroyNotify). A request made after we destroyed it ourselves used a
// stale window, which is a fault.
bool HeldWhen(unsigned long id, unsigned long serial) {
  Owned& o = Own();
  std::lock_guard<std::mutex> g(o.m);
  if (o.live.count(id)) return true;
  for (auto it = o.retired.rbegin(); it != o.retired.rend(); ++it)
    if (it->first == id) return serial <= it->second;
  return false;
}

// Errors expected whatever the resource: requests about other clients'
// windows, which go whenever they like (the screen's free spots, the window
// manager's check window), and about a window an event named that went
// meanwhile.
struct ExpectedPair {
  int request;
  int error;
};
// Core request codes (Xproto.h).
constexpr int X_ChangeWindowAttributes = 2, X_GetWindowAttributes = 3, X_QueryTree = 15, X_TranslateCoords = 40,
              X_SetInputFocus = 42;
constexpr ExpectedPair kExpected[] = {
    {X_GetWindowAttributes, BadWindow},     // another client's window went
    {X_QueryTree, BadWindow},               // the same
    {X_ChangeWindowAttributes, BadWindow},  // input asked of the window manager's window as it ended
    {X_TranslateCoords, BadWindow},         // a window a configure event named went
    {X_SetInputFocus, BadWindow},           // a window a click named went
    {X_SetInputFocus, BadMatch},            // ... or is no longer shown
};

bool Expected(XConnection& c, const XErrorEvent& e) {
  if (c.shmMajor >= 0 && e.request_code == c.shmMajor) {
    // The server refused a shared-memory attach: present the plain way.
    c.shmRefused = true;
    return true;
  }
  if ((e.error_code == BadWindow || e.error_code == BadDrawable) && HeldWhen(e.resourceid, e.serial)) return true;
  for (const ExpectedPair& p : kExpected)
    if (p.request == e.request_code && p.error == e.error_code) return true;
  return false;
}

// An error on our connection: the expected pass quietly, anything else is
// counted and logged. No X error ends the process.
void Judge(const XErrorEvent& e) {
  if (!Expected(Conn(), e)) Unexpected(e);
}

// Every error of our connection is judged as Xlib reads it off the wire,
// per connection, and never reaches the process-wide error handler: that
// handler is one for all of Xlib's connections, and libmpv's video output
// sets its own and puts Xlib's default back (which ends the process) when
// it closes, on its own thread, whenever it likes.
ZepWireToError g_wire[256] = {};

Bool OnWireError(Display* d, XErrorEvent* he, void* we) {
  if (he == nullptr) return False;
  const ZepWireToError before = g_wire[he->error_code & 0xFF];
  // An extension's own conversion first (it fills in what it adds).
  if (before != nullptr && !before(d, he, we)) return False;
  Judge(*he);
  return False;
}

void JudgeEveryError(Display* d) {
  for (int code = 1; code < 256; ++code) g_wire[code] = XESetWireToError(d, code, OnWireError);
}

// The process-wide handler, put back before each use of the connection (see
// XLock): errors of another connection (libmpv's video output opens its
// own) are not ours; ours are judged, should one pass the connection's
// own judging.
int OnError(Display* d, XErrorEvent* e) {
  XConnection& c = Conn();
  if (d == nullptr || e == nullptr || d != c.d) return 0;
  Judge(*e);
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
  JudgeEveryError(d);
  WatchRoot(c);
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
XConnection& X() {
  if (!t_held) WrongThread("x11::X without XLock");
  return Conn();
}

XHold::XHold(std::mutex& m) : m_lock(m) { t_held = true; }
XHold::XHold(XHold&& other) noexcept : m_lock(std::move(other.m_lock)) {}
XHold::~XHold() {
  if (m_lock.owns_lock()) t_held = false;
}

bool HeldHere() { return t_held; }

XHold XLock() {
  XHold hold(Lock());
  // The error handler is one for the whole process, and libmpv's X11 video
  // output sets its own while it starts and Xlib's default (which ends the
  // process) when it ends; ours is put back before each use of the
  // connection. This is the one place that does it.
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

void Made(::Window xw) {
  if (!xw) return;
  Owned& o = Own();
  std::lock_guard<std::mutex> g(o.m);
  o.live.insert(xw);
}

void DestroyOwn(XConnection& c, ::Window xw) {
  if (!xw) return;
  {
    Owned& o = Own();
    std::lock_guard<std::mutex> g(o.m);
    o.live.erase(xw);
    o.retired.emplace_back(xw, NextRequest(c.d));
    if (o.retired.size() > kMaxRetired) o.retired.pop_front();
  }
  XDestroyWindow(c.d, xw);
}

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

namespace screen {

int UnexpectedXErrors() { return x11::g_unexpected.load(); }

XErrorHook SetUnexpectedXErrorHook(XErrorHook hook) { return x11::g_hook.exchange(hook); }

bool SharedMemoryInUse() {
  if (!OnScreen()) return false;
  auto g = x11::XLock();
  if (x11::Gone()) return false;
  const x11::XConnection& c = x11::X();
  return c.shm && !c.shmRefused;
}

}  // namespace screen
}  // namespace ui
}  // namespace platform
