// The input thread: reads the display's events and turns them into this
// library's messages through the same routing the test API uses.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui/screen_route.h"
#include "platform/ui/state.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"
#include "platform/ui/x11/xlib.h"
#include "platform/ui/x11/keys.h"
#include "platform/ui/x11/wmhints.h"

namespace platform {
namespace ui {
namespace x11 {
namespace {

// Events read in one go; the rest wait for the next round.
constexpr size_t kMaxBatch = 512;

// The window a button went down in while the button is held: it hears
// the drag outside our windows before it could take the capture, as X
// reports it (input thread only).
HWND g_pressedIn = nullptr;

constexpr unsigned kButtonsHeld = Button1Mask | Button2Mask | Button3Mask;

// The top-level X window of ours that has the display's keyboard focus, as
// the focus events said (written by the input thread).
std::atomic<uint64_t> g_focused{0};

struct Target {
  HWND hwnd = nullptr;
  bool fullScreen = false;  // the event came from the window over the whole screen
  bool managed = false;     // a window the window manager manages (no menu or tip)
};

Target Find(::Window xw) {
  State& s = S();
  for (HWND t : s.topLevels)
    if (Window* w = W(t))
      if (w->xwindow == xw) return Target{t, false, !OverrideRedirect(*w)};
  Target found;
  s.windows.ForEach([&](uintptr_t h, const Window& w) {
    if (w.xfullScreen == xw) found = Target{reinterpret_cast<HWND>(h), true};
  });
  return found;
}

Target FindLocked(::Window xw) {
  std::lock_guard<std::mutex> g(StateLock());
  return Find(xw);
}

void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) { PostMessageW(hwnd, message, wParam, lParam); }

void OnExpose(const XExposeEvent& e) {
  std::lock_guard<std::mutex> g(StateLock());
  const Target t = Find(e.window);
  Window* w = W(t.hwnd);
  if (!w || t.fullScreen) return;
  Present(*w, Region(RECT{e.x, e.y, e.x + e.width, e.y + e.height}));
}

void OnConfigure(const XConfigureEvent& e) {
  int x = e.x, y = e.y;
  if (!e.send_event) {
    // A real event is relative to the parent, which is a window manager's
    // frame when there is one.
    auto g = XLock();
    if (Gone()) return;
    ::Window child;
    XTranslateCoordinates(X().d, e.window, X().root, 0, 0, &x, &y, &child);
  }
  HWND hwnd = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    const Target t = Find(e.window);
    Window* w = W(t.hwnd);
    if (!w || t.fullScreen) return;
    if (!e.send_event && w->xPendingConfigures > 0) {
      // The answer to a move of ours: our rect is already where we asked.
      --w->xPendingConfigures;
      return;
    }
    const RECT cr = ClientRectOf(*w);
    if (w->rect.left == x && w->rect.top == y && cr.right == e.width && cr.bottom == e.height) return;
    hwnd = t.hwnd;
  }
  Post(hwnd, kScreenPlaced, PackPair(e.width, e.height), static_cast<LPARAM>(PackPair(x, y)));
}

void OnButton(const XButtonEvent& e, bool press) {
  const Target t = FindLocked(e.window);
  const POINT pt{e.x_root, e.y_root};
  if (e.button == 4 || e.button == 5) {
    if (press) RouteWheel(e.button == 4 ? WHEEL_DELTA : -WHEEL_DELTA, pt);
    return;
  }
  UINT message = 0;
  switch (e.button) {
    case 1: message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case 2: message = press ? kMiddleDown : kMiddleUp; break;
    case 3: message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    default: return;
  }
  if (t.fullScreen) {
    RouteMouseTo(t.hwnd, message, pt);
    return;
  }
  if (press && t.managed && g_focused != e.window) {
    // A click on a window gives it the keyboard focus (a window manager
    // does the same; without one nothing else would).
    auto g = XLock();
    if (Gone()) return;
    XSetInputFocus(X().d, e.window, RevertToParent, e.time);
    XFlush(X().d);
  }
  if (press && !(e.state & kButtonsHeld)) {
    std::lock_guard<std::mutex> g(StateLock());
    g_pressedIn = HitTestLocked(pt);
  }
  RouteMouse(message, pt, g_pressedIn);
  // Released: the state still has the button this event let go.
  const unsigned held = (e.state & kButtonsHeld) & ~(Button1Mask << (e.button - 1));
  if (!press && held == 0) g_pressedIn = nullptr;
}

void OnMotion(const XMotionEvent& e) {
  const Target t = FindLocked(e.window);
  const POINT pt{e.x_root, e.y_root};
  if (t.fullScreen) {
    RouteMouseTo(t.hwnd, WM_MOUSEMOVE, pt);
    return;
  }
  // The window under the pointer says which cursor it shows.
  HWND under = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    if (!S().capture) under = HitTestLocked(pt);
  }
  if (under) Post(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  RouteMouse(WM_MOUSEMOVE, pt, (e.state & kButtonsHeld) ? g_pressedIn : nullptr);
}

void OnKey(XKeyEvent& e, bool press) {
  KeyInput k;
  {
    auto g = XLock();
    if (Gone()) return;
    k = Translate(&e);
  }
  if (!k.vk && !k.ch) return;
  const Target t = FindLocked(e.window);
  if (!t.hwnd) return;
  const LPARAM scan = static_cast<LPARAM>(e.keycode & 0xFF) << 16;
  // Over the whole screen: straight to the window shown there. Otherwise
  // behind the focus messages read before it, in the window's queue, and
  // to the focus window once they ran (never by a focus not applied yet).
  auto send = [&](UINT message, WPARAM code, LPARAM lParam) {
    if (t.fullScreen) {
      RouteKeyTo(t.hwnd, message, code, lParam);
    } else {
      Post(t.hwnd, kScreenKey, PackKey(message, code), lParam);
    }
  };
  if (press) {
    if (k.vk) send(WM_KEYDOWN, k.vk, 1 | scan | (k.ch ? kScreenKeyHasChar : 0));
    if (k.ch) send(WM_CHAR, static_cast<WPARAM>(k.ch), 1 | scan);
  } else if (k.vk) {
    send(WM_KEYUP, k.vk, 1 | scan | (LPARAM{3} << 30));
  }
}

void OnFocus(const XFocusChangeEvent& e, bool in) {
  if (e.mode == NotifyGrab || e.mode == NotifyUngrab) return;
  if (e.detail == NotifyInferior || e.detail == NotifyPointer || e.detail == NotifyPointerRoot ||
      e.detail == NotifyDetailNone)
    return;
  if (in) {
    g_focused = e.window;
  } else {
    uint64_t was = e.window;
    g_focused.compare_exchange_strong(was, 0);
  }
  const Target t = FindLocked(e.window);
  if (t.hwnd && !t.fullScreen) Post(t.hwnd, kScreenFocus, in ? 1 : 0, 0);
}

void OnLeave(const XCrossingEvent& e) {
  if (e.mode != NotifyNormal || e.detail == NotifyInferior) return;
  RouteLeave(POINT{e.x_root, e.y_root});
}

void OnClient(const XClientMessageEvent& e) {
  Atoms atoms;
  {
    auto g = XLock();
    atoms = X().atoms;
  }
  if (e.message_type != atoms.wmProtocols || e.format != 32) return;
  if (static_cast<Atom>(e.data.l[0]) != atoms.wmDelete) return;
  const Target t = FindLocked(e.window);
  if (t.hwnd && !t.fullScreen) Post(t.hwnd, WM_CLOSE, 0, 0);
}

// A top-level window destroyed from outside (another client killed it): the
// program hears it as a close, as from the window manager. Windows this
// library destroys itself are no longer found by then.
void OnDestroyed(const XDestroyWindowEvent& e) {
  if (e.event != e.window) return;
  const Target t = FindLocked(e.window);
  if (t.hwnd && !t.fullScreen) Post(t.hwnd, WM_CLOSE, 0, 0);
}

void Handle(XEvent& e) {
  // The root's own events (other clients' windows, the window manager)
  // and the window manager's window going.
  if (OnRootEvent(e)) return;
  switch (e.type) {
    case DestroyNotify: OnDestroyed(e.xdestroywindow); break;
    case Expose: OnExpose(e.xexpose); break;
    case ConfigureNotify: OnConfigure(e.xconfigure); break;
    case ButtonPress: OnButton(e.xbutton, true); break;
    case ButtonRelease: OnButton(e.xbutton, false); break;
    case MotionNotify: OnMotion(e.xmotion); break;
    case KeyPress: OnKey(e.xkey, true); break;
    case KeyRelease: OnKey(e.xkey, false); break;
    case FocusIn: OnFocus(e.xfocus, true); break;
    case FocusOut: OnFocus(e.xfocus, false); break;
    case LeaveNotify: OnLeave(e.xcrossing); break;
    case ClientMessage: OnClient(e.xclient); break;
    default: break;
  }
}

void Run() {
  int fd = -1;
  {
    auto g = XLock();
    fd = ConnectionNumber(X().d);
  }
  std::vector<XEvent> batch;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    // Bounded: events another thread's round trip left in Xlib's queue are
    // seen at the latest one slice later.
    poll(fds, WakeFd() >= 0 ? 2 : 1, 50);
    if (WakeFd() >= 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (read(WakeFd(), drain, sizeof drain) > 0) {
      }
    }
    batch.clear();
    {
      auto g = XLock();
      if (Gone()) return;
      while (batch.size() < kMaxBatch && XPending(X().d) > 0) {
        XEvent e;
        XNextEvent(X().d, &e);
        // Only the last of a run of moves counts.
        if (e.type == MotionNotify && !batch.empty() && batch.back().type == MotionNotify &&
            batch.back().xmotion.window == e.xmotion.window)
          batch.back() = e;
        else
          batch.push_back(e);
      }
      if (Gone()) return;
    }
    for (XEvent& e : batch) Handle(e);
  }
}

}  // namespace

namespace {
// Never destroyed: StopInput joins it while the process ends, before the
// library destructors run.
std::thread* g_input = nullptr;
}  // namespace

// Called once, from Enabled's one-time opening.
void StartInput() { g_input = new std::thread(Run); }

bool HasDisplayFocus(const Window& top) { return top.xwindow != 0 && g_focused.load() == top.xwindow; }

void StopInput() {
  if (g_input == nullptr || !g_input->joinable()) return;
  WakeInput();
  if (g_input->get_id() == std::this_thread::get_id()) {
    g_input->detach();
  } else {
    g_input->join();
  }
}

}  // namespace x11
}  // namespace ui
}  // namespace platform
