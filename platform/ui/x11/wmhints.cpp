// Window-manager hints of top-level windows, and the place and focus the
// library gives where no window manager does.
#include "platform/ui/x11/wmhints.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/ui/winuser.h"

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

bool WindowManagerRunning(XConnection& c) {
  const Atom check = Intern(c, "_NET_SUPPORTING_WM_CHECK");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(c.d, c.root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) !=
      Success)
    return false;
  const bool announced = data != nullptr && type == XA_WINDOW && format == 32 && count == 1;
  ::Window wm = announced ? static_cast<::Window>(reinterpret_cast<unsigned long*>(data)[0]) : 0;
  if (data) XFree(data);
  if (!wm) return false;
  // A window manager that ended leaves the property behind on the root;
  // its own window is gone then.
  XWindowAttributes a{};
  return XGetWindowAttributes(c.d, wm, &a) != 0;
}

POINT FreeSpot(XConnection& c, int width, int height) {
  std::vector<POINT> taken;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(c.d, c.root, &root, &parent, &children, &count) && children) {
    for (unsigned i = 0; i < count && i < kMaxTopWindows; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(c.d, children[i], &a) && a.map_state == IsViewable && !a.override_redirect)
        taken.push_back(POINT{a.x, a.y});
    }
  }
  if (children) XFree(children);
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
