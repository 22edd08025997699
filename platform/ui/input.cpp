// Mouse capture, focus, the cursor, and mouse-leave tracking.
#include "platform/ui/state.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"
#include "platform/win32/tick.h"

namespace platform {
namespace ui {

// Picks the window that gets the focus when `top` gives it up. The result is null unless the focus
// is inside `top` and its owner is not being destroyed. The owner's last focused window is
// preferred if it still belongs to that owner and is enabled; otherwise the owner itself, unless
// disabled. It takes no lock, though the state it reads is guarded by StateLock.
HWND FocusAfterLosing(const Window& top) {
  State& s = S();
  Window* owner = W(top.owner);
  if (!owner || owner->destroying || TopLevelOf(W(s.focus)) != &top) return nullptr;
  Window* last = W(owner->xLastFocus);
  if (last && !last->destroying && TopLevelOf(last) == owner && !(last->style & WS_DISABLED)) return last->self;
  return (owner->style & WS_DISABLED) ? nullptr : owner->self;
}

}  // namespace ui
}  // namespace platform

using namespace platform::ui;

HWND SetCapture(HWND hwnd) {
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    Window* w = W(hwnd);
    if (!w || w->desktop) return nullptr;
    old = s.capture;
    s.capture = hwnd;
    // On a screen presses and releases outside our windows come here too.
    x11::CaptureTo(hwnd);
  }
  // Sent outside the block because SendMessageW takes StateLock itself, and a std::mutex cannot be
  // taken twice by one thread.
  if (old && old != hwnd) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    old = S().capture;
    S().capture = nullptr;
    if (old) x11::CaptureTo(nullptr);
  }
  // The zero lParam says that no window takes over the capture.
  if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> g(StateLock());
  return S().capture;
}

HWND SetFocus(HWND hwnd) {
  HWND old = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    if (hwnd) {
      Window* w = W(hwnd);
      if (!w || w->desktop || (w->style & WS_DISABLED)) return nullptr;
    }
    old = s.focus;
    // Focusing the window that already has the focus sends no messages.
    if (old == hwnd) return old;
    s.focus = hwnd;
    // The window it leaves gets it back when it is active again.
    Window* oldTop = TopLevelOf(W(old));
    // Recorded only when the focus moves to another top-level window or to none; moves between
    // children of one window leave it alone.
    if (oldTop && oldTop != TopLevelOf(W(hwnd))) oldTop->xLastFocus = old;
  }
  // The state already names the new window here, so GetFocus called while handling WM_KILLFOCUS
  // returns the new focus, not the old one.
  if (old) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> g(StateLock());
  return S().focus;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  *point = S().cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> g(StateLock());
  // Changes only the stored position; no mouse message results from this call.
  S().cursorPos = POINT{ClampCoord(x), ClampCoord(y)};
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* request) {
  if (!request || request->cbSize != sizeof(TRACKMOUSEEVENT)) return FALSE;
  const DWORD flags = request->dwFlags;
  if (flags & ~(TME_LEAVE | TME_CANCEL)) return FALSE;  // hover tracking is not offered
  HWND leaveNow = nullptr;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    Window* w = W(request->hwndTrack);
    if (!w || w->desktop) return FALSE;
    if (flags & TME_CANCEL) {
      // Cancelling for a window that is not the tracked one leaves the other window's request in
      // place and still succeeds.
      if ((flags & TME_LEAVE) && s.leaveTracked == request->hwndTrack) s.leaveTracked = nullptr;
      return TRUE;
    }
    if (!(flags & TME_LEAVE)) return TRUE;
    // A window the cursor is not over hears at once that it was left.
    if (HitTestLocked(s.cursorPos) != request->hwndTrack) {
      leaveNow = request->hwndTrack;
      // The message posted below answers any earlier request too, so that request is dropped to
      // avoid a second leave.
      if (s.leaveTracked == leaveNow) s.leaveTracked = nullptr;
    } else {
      s.leaveTracked = request->hwndTrack;
    }
  }
  if (leaveNow) PostMessageW(leaveNow, WM_MOUSELEAVE, 0, 0);
  return TRUE;
}

UINT GetDoubleClickTime() { return 500; }

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  const UINT id = static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
  // Without an instance only the two built-in ids are accepted; with one, the module must hold a
  // cursor resource of that id.
  if (!instance && id != IDC_ARROW_ID && id != IDC_HAND_ID) return nullptr;
  if (instance && !FindModuleResource(instance, RT_CURSOR_ID, id, nullptr)) return nullptr;
  std::lock_guard<std::mutex> g(StateLock());
  State& s = S();
  // One handle per cursor, like shared cursors.
  HCURSOR found = nullptr;
  s.cursors.ForEach([&](uintptr_t h, const Cursor& c) {
    if (c.instance == instance && c.id == id) found = reinterpret_cast<HCURSOR>(h);
  });
  if (found) return found;
  auto c = std::make_unique<Cursor>();
  c->instance = instance;
  c->id = id;
  return reinterpret_cast<HCURSOR>(s.cursors.Add(std::move(c)));
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> g(StateLock());
  State& s = S();
  // A null cursor is accepted and clears the current one, but a non-null handle must be in the
  // table.
  if (cursor && !s.cursors.Get(H(cursor))) return nullptr;
  HCURSOR old = s.currentCursor;
  s.currentCursor = cursor;
  x11::CursorSet(cursor);
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> g(StateLock());
  return S().currentCursor;
}
