// Window-manager hints of top-level windows, and the place and focus the
// library gives where no window manager does.
#include "platform/ui/x11/wmhints.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"

namespace platform {
namespace ui {
namespace x11 {
namespace {

// The cascade of places without a window manager.
constexpr int kCascadeStart = 32;
constexpr int kCascadeStep = 24;
constexpr int kCascadeSpots = 64;
// Windows of the display looked at for a free spot.
constexpr unsigned kMaxTopWindows = 256;

Atom Intern(XConnection& c, const char* name) { return XInternAtom(c.d, name, False); }

// The program's name (its file name), for WM_CLASS.
std::string ProgramName() {
  const char* name = program_invocation_short_name;
  return (name && name[0]) ? std::string(name) : std::string("zeptra");
}

}  // namespace

bool OverrideRedirect(const Window& w) {
  constexpr DWORD kTopmost = 0x00000008u, kToolWindow = 0x00000080u;  // WS_EX_TOPMOST, WS_EX_TOOLWINDOW
  if (w.exStyle & (kToolWindow | kTopmost)) return true;
  return (w.style & WS_POPUP) && !(w.style & WS_CAPTION) && w.owner != nullptr;
}

namespace {

// The root's children other clients made, as the root's events said.
struct RootChild {
  int x = 0, y = 0;
  bool mapped = false;
  bool overrideRedirect = false;
};
constexpr size_t kMaxRootChildren = 4096;

struct RootWatch {
  std::mutex m;
  std::unordered_map<::Window, RootChild> children;
};
RootWatch& Watch() {
  static RootWatch* w = new RootWatch;  // lives until the process ends
  return *w;
}

std::atomic<bool> g_wmRunning{false};
// The window manager's own window (its announcement), 0 when none.
std::atomic<::Window> g_wmCheck{0};
::Window g_root = 0;
Atom g_checkAtom = 0;

// Asks the display whether a window manager runs (XLock held). A window
// manager that ended leaves the property behind on the root; its own window
// is gone then, and its going is heard.
void LearnWindowManager(XConnection& c) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ::Window wm = 0;
  if (XGetWindowProperty(c.d, c.root, g_checkAtom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && type == XA_WINDOW && format == 32 && count == 1)
    wm = static_cast<::Window>(reinterpret_cast<unsigned long*>(data)[0]);
  if (data) XFree(data);
  if (wm) {
    // Its going is heard from now on; then it is checked to be there.
    XSelectInput(c.d, wm, StructureNotifyMask);
    XWindowAttributes a{};
    if (XGetWindowAttributes(c.d, wm, &a) == 0) wm = 0;
  }
  g_wmCheck = wm;
  g_wmRunning = wm != 0;
}

void Remember(::Window w, const RootChild& child) {
  RootWatch& watch = Watch();
  std::lock_guard<std::mutex> g(watch.m);
  auto it = watch.children.find(w);
  if (it != watch.children.end()) {
    it->second = child;
  } else if (watch.children.size() < kMaxRootChildren) {
    watch.children.emplace(w, child);
  }
}

template <typename F>
void Change(::Window w, F change) {
  RootWatch& watch = Watch();
  std::lock_guard<std::mutex> g(watch.m);
  auto it = watch.children.find(w);
  if (it != watch.children.end()) change(it->second);
}

void Forget(::Window w) {
  RootWatch& watch = Watch();
  std::lock_guard<std::mutex> g(watch.m);
  watch.children.erase(w);
}

}  // namespace

void WatchRoot(XConnection& c) {
  g_root = c.root;
  g_checkAtom = Intern(c, "_NET_SUPPORTING_WM_CHECK");
  // Selected first, so no change between the look below and the events is
  // missed (an event older than the look is followed by the newer ones).
  XSelectInput(c.d, c.root, PropertyChangeMask | SubstructureNotifyMask);
  LearnWindowManager(c);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(c.d, c.root, &root, &parent, &children, &count) && children) {
    for (unsigned i = 0; i < count && i < kMaxRootChildren; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(c.d, children[i], &a))
        Remember(children[i], RootChild{a.x, a.y, a.map_state != IsUnmapped, a.override_redirect != False});
    }
  }
  if (children) XFree(children);
}

bool OnRootEvent(const XEvent& e) {
  if (e.type == DestroyNotify && e.xdestroywindow.window != 0 && e.xdestroywindow.window == g_wmCheck.load() &&
      e.xdestroywindow.event == e.xdestroywindow.window) {
    // The window manager ended (or its successor replaces it).
    auto g = XLock();
    if (!Gone()) LearnWindowManager(X());
    return true;
  }
  if (g_root == 0 || e.xany.window != g_root) return false;
  switch (e.type) {
    case PropertyNotify:
      if (e.xproperty.atom == g_checkAtom) {
        auto g = XLock();
        if (!Gone()) LearnWindowManager(X());
      }
      break;
    case CreateNotify: {
      const XCreateWindowEvent& c = e.xcreatewindow;
      Remember(c.window, RootChild{c.x, c.y, false, c.override_redirect != False});
      break;
    }
    case DestroyNotify: Forget(e.xdestroywindow.window); break;
    case MapNotify:
      Change(e.xmap.window, [&](RootChild& c) {
        c.mapped = true;
        c.overrideRedirect = e.xmap.override_redirect != False;
      });
      break;
    case UnmapNotify: Change(e.xunmap.window, [](RootChild& c) { c.mapped = false; }); break;
    case ConfigureNotify:
      Change(e.xconfigure.window, [&](RootChild& c) {
        c.x = e.xconfigure.x;
        c.y = e.xconfigure.y;
        c.overrideRedirect = e.xconfigure.override_redirect != False;
      });
      break;
    case GravityNotify:
      Change(e.xgravity.window, [&](RootChild& c) {
        c.x = e.xgravity.x;
        c.y = e.xgravity.y;
      });
      break;
    case ReparentNotify: {
      const XReparentEvent& r = e.xreparent;
      if (r.parent == g_root)
        Remember(r.window, RootChild{r.x, r.y, false, r.override_redirect != False});
      else
        Forget(r.window);
      break;
    }
    default: break;
  }
  return true;
}

bool WindowManagerRunning() { return g_wmRunning.load(); }
bool WindowManagerSeen() { return g_wmRunning.load(); }

POINT FreeSpot(XConnection& c, const Window& top, int width, int height) {
  std::vector<POINT> taken;
  // This program's shown windows as it placed them (their events may not
  // have come back yet), and the others' as the root's events said.
  std::unordered_set<::Window> ours;
  for (HWND h : S().topLevels) {
    const Window* w = W(h);
    if (!w || !w->xwindow) continue;
    ours.insert(w->xwindow);
    if (w != &top && (w->style & WS_VISIBLE) && !OverrideRedirect(*w) && taken.size() < kMaxTopWindows)
      taken.push_back(POINT{w->rect.left, w->rect.top});
  }
  {
    RootWatch& watch = Watch();
    std::lock_guard<std::mutex> g(watch.m);
    for (const auto& child : watch.children) {
      if (taken.size() >= kMaxTopWindows * 2) break;
      if (child.second.mapped && !child.second.overrideRedirect && !ours.count(child.first))
        taken.push_back(POINT{child.second.x, child.second.y});
    }
  }
  const int maxX = c.width - width, maxY = c.height - height;
  for (int k = 0; k < kCascadeSpots; ++k) {
    POINT spot{kCascadeStart + kCascadeStep * k, kCascadeStart + kCascadeStep * k};
    if (spot.x > maxX || spot.y > maxY) break;
    bool free = true;
    for (const POINT& t : taken)
      if (t.x == spot.x && t.y == spot.y) free = false;
    if (free) return spot;
  }
  // Every spot is taken (or the window is larger than the cascade allows).
  return POINT{std::max(0, std::min(kCascadeStart, maxX)), std::max(0, std::min(kCascadeStart, maxY))};
}

void DescribeWindow(XConnection& c, ::Window xw, const Window& top) {
  const bool dialog = top.owner != nullptr;
  const Atom type = Intern(c, dialog ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL");
  XChangeProperty(c.d, xw, Intern(c, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  // WM_CLASS: the program's name and the same capitalised, as task bars
  // group the windows of one program by it.
  std::string name = ProgramName();
  std::string cls = name;
  if (cls[0] >= 'a' && cls[0] <= 'z') cls[0] = static_cast<char>(cls[0] - 'a' + 'A');
  XClassHint hint{};
  hint.res_name = &name[0];
  hint.res_class = &cls[0];
  XSetClassHint(c.d, xw, &hint);
  XWMHints wm{};
  wm.flags = InputHint | StateHint;
  wm.input = True;
  wm.initial_state = NormalState;
  XSetWMHints(c.d, xw, &wm);
}

void SetIcon(XConnection& c, ::Window xw, const std::vector<uint32_t>& icons) {
  // Format 32 properties travel as longs in Xlib.
  std::vector<unsigned long> data(icons.begin(), icons.end());
  XChangeProperty(c.d, xw, Intern(c, "_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
}

void TakeFocus(XConnection& c, ::Window xw) { XSetInputFocus(c.d, xw, RevertToParent, CurrentTime); }

}  // namespace x11
}  // namespace ui
}  // namespace platform
