// Showing, enabling, moving and sizing windows, and coordinates.
#include <algorithm>

#include "platform/ui/state.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"

namespace platform {
namespace ui {
namespace {

// Marks the client area of the window and of all its descendants, hidden ones included, as needing
// paint.
void InvalidateTree(Window& w) {
  AddUpdate(w, Region(ClientRectOf(w)), true);
  for (HWND ch : w.children)
    if (Window* c = W(ch)) InvalidateTree(*c);
}

// The right and bottom edges lie outside, so a point on the border of two adjoining windows
// belongs to one only.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The deepest shown, enabled window under `p` (screen coordinates).
HWND HitTest(POINT p) {
  State& s = S();
  // The topmost top-level window is last in the list, hence the walk from the back; SetWindowPos
  // raises a window by moving it there.
  for (auto it = s.topLevels.rbegin(); it != s.topLevels.rend(); ++it) {
    Window* w = W(*it);
    // A hidden or disabled top-level window is passed over, so the one beneath it can be hit.
    if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_DISABLED) || !Contains(w->rect, p)) continue;
    POINT local{p.x - w->rect.left, p.y - w->rect.top};
    for (;;) {
      Window* next = nullptr;
      // Children are searched from the front and the first match wins. A disabled child is
      // skipped, so the hit falls to a sibling or the parent.
      for (HWND ch : w->children) {
        Window* c = W(ch);
        if (c && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED) && Contains(c->rect, local)) {
          next = c;
          break;
        }
      }
      if (!next) return w->self;
      // Child rectangles are relative to the parent, so the point is shifted at each level down.
      local.x -= next->rect.left;
      local.y -= next->rect.top;
      w = next;
    }
  }
  return nullptr;
}

}  // namespace

// For callers that already hold the state lock; WindowFromPoint takes it itself.
HWND HitTestLocked(POINT p) { return HitTest(p); }

}  // namespace ui
}  // namespace platform

using namespace platform::ui;

BOOL ShowWindow(HWND hwnd, int command) {
  const bool show = command != SW_HIDE;
  bool was = false;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return FALSE;
    was = (w->style & WS_VISIBLE) != 0;
    // No change of state means no message and no repaint.
    if (was == show) return was;
  }
  // Sent with the lock released, because the window procedure may call functions here that take
  // the same lock, which is not recursive.
  SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  std::shared_ptr<Queue> q;
  HWND refocus = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    // The message handler may have destroyed the window, so the handle is looked up again.
    if (!w) return was;
    if (show) {
      w->style |= WS_VISIBLE;
      InvalidateTree(*w);
    } else {
      // The parent repaints the area uncovered. This comes before the visible bit is cleared,
      // while the window still counts as shown.
      if (w->parent && VisibleChain(*w))
        if (Window* p = W(w->parent)) AddUpdate(*p, Region(w->rect), true);
      w->style &= ~WS_VISIBLE;
      // The new focus is chosen under the lock but set after it, since SetFocus is called
      // unlocked.
      if (!w->parent) refocus = FocusAfterLosing(*w);
    }
    x11::Shown(*w);
    if (show && !w->parent && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE) x11::Activated(*w);
    q = w->queue;
  }
  if (refocus) SetFocus(refocus);
  Nudge(q);
  return was;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  return w && VisibleChain(*w);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled = false;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    Window* w = W(hwnd);
    if (!w || w->desktop) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    // True when the window is already in the state asked for; the old state is returned and no
    // WM_ENABLE is sent.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      // A disabled window must not keep the keyboard focus.
      if (s.focus == hwnd) s.focus = nullptr;
    }
  }
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  // Looks at the window's own bit only; a disabled parent does not count.
  return w && !(w->style & WS_DISABLED);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  // SWP_NOZORDER makes the null insertAfter ignored.
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Computes the new rectangle and applies it under the lock, then sends the messages without it.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  bool moved = false, sized = false;
  RECT now{};
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      // A move keeps the size. Sums are done in 64 bits and clamped, so extreme positions cannot
      // overflow.
      const int32_t wd = r.right - r.left, ht = r.bottom - r.top;
      r.left = ClampCoord(x);
      r.top = ClampCoord(y);
      r.right = ClampCoord(int64_t{r.left} + wd);
      r.bottom = ClampCoord(int64_t{r.top} + ht);
    }
    // Follows the move because it measures from the new corner: x = 50 and width = 100 give right
    // = 150. A negative size counts as 0.
    if (!(flags & SWP_NOSIZE)) {
      r.right = ClampCoord(int64_t{r.left} + std::max(0, width));
      r.bottom = ClampCoord(int64_t{r.top} + std::max(0, height));
    }
    moved = r.left != w->rect.left || r.top != w->rect.top;
    sized = (r.right - r.left) != (w->rect.right - w->rect.left) || (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
    if (moved || sized) {
      // Only top-level windows own a surface. The new one is made before the rectangle changes, so
      // a size that cannot be had leaves the window as it was.
      if (!w->parent && sized) {
        auto surface = std::make_shared<Surface>();
        if (!surface->Reset(int64_t{r.right} - r.left, int64_t{r.bottom} - r.top)) return FALSE;
        w->surface = surface;
      }
      const bool redraw = !(flags & SWP_NOREDRAW);
      // The parent must repaint the old place, so this has to run before w->rect is replaced.
      if (redraw && w->parent && VisibleChain(*w))
        if (Window* p = W(w->parent)) AddUpdate(*p, Region(w->rect), true);
      w->rect = r;
      // A top-level window is repainted even with SWP_NOREDRAW, as a resize has just given it a
      // new surface.
      if (redraw || !w->parent) InvalidateTree(*w);
      x11::Placed(*w);
    }
    // On a screen a top-level window can come to the top.
    if (!(flags & SWP_NOZORDER) && insertAfter == HWND_TOP && !w->parent && x11::Active()) {
      State& s = S();
      // Removing the handle first keeps it in the list once; the end of the list is the top.
      s.topLevels.erase(std::remove(s.topLevels.begin(), s.topLevels.end(), hwnd), s.topLevels.end());
      s.topLevels.push_back(hwnd);
      x11::Raised(*w);
    }
    // Copied under the lock for the messages below, by which time the window may have changed or
    // gone.
    now = w->rect;
  }
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
  if (sized) SendMessageW(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(now.right - now.left, now.bottom - now.top));
  // ShowWindow takes the lock itself, so it is called after the block. SW_SHOWNA shows the window
  // without activating it.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w) return FALSE;
  *rect = ClientRectOf(*w);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w) return FALSE;
  const POINT o = w->desktop ? POINT{0, 0} : ScreenOrigin(*w);
  // Screen origin plus client size: origin (100, 50) and a client area of 200 by 80 give 100, 50,
  // 300, 130.
  const RECT c = ClientRectOf(*w);
  *rect = RECT{o.x, o.y, ClampCoord(int64_t{o.x} + c.right), ClampCoord(int64_t{o.y} + c.bottom)};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w) return FALSE;
  // The desktop's client coordinates are the screen's, so its origin is zero.
  const POINT o = w->desktop ? POINT{0, 0} : ScreenOrigin(*w);
  point->x = ClampCoord(int64_t{point->x} + o.x);
  point->y = ClampCoord(int64_t{point->y} + o.y);
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w) return FALSE;
  const POINT o = w->desktop ? POINT{0, 0} : ScreenOrigin(*w);
  // The reverse of ClientToScreen; the two undo each other unless a result was clamped.
  point->x = ClampCoord(int64_t{point->x} - o.x);
  point->y = ClampCoord(int64_t{point->y} - o.y);
  return TRUE;
}

HWND WindowFromPoint(POINT screenPoint) {
  std::lock_guard<std::mutex> g(StateLock());
  return HitTest(screenPoint);
}
