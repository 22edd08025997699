// Input routing shared by the test API and the screen.
#include "platform/ui/screen_route.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/ui/state.h"
#include "platform/ui/winuser.h"
#include "platform/win32/tick.h"

namespace platform {
namespace ui {
namespace {

using Post = std::pair<std::shared_ptr<Queue>, MSG>;

// Callers collect posts under the state lock and come here after releasing it, so no queue is
// touched while it is held.
void Send(const std::vector<Post>& posts) {
  for (const Post& p : posts) PostTo(p.first, p.second);
}

// Runs before the message is built, so its button mask shows the state after the event: a
// WM_LBUTTONUP no longer carries MK_LBUTTON. It must also see the message before ClickKind turns a
// press into a double-click, which has no case here.
void TrackButtons(State& s, UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN: s.buttons |= MK_LBUTTON; break;
    case WM_LBUTTONUP: s.buttons &= ~MK_LBUTTON; break;
    case WM_RBUTTONDOWN: s.buttons |= MK_RBUTTON; break;
    case WM_RBUTTONUP: s.buttons &= ~MK_RBUTTON; break;
    case kMiddleDown: s.buttons |= MK_MBUTTON; break;
    case kMiddleUp: s.buttons &= ~MK_MBUTTON; break;
    default: break;
  }
}

// The window a tracked mouse-leave is due to, when the cursor is no longer
// over it (lock held).
void LeaveCheck(State& s, HWND under, POINT pt, DWORD now, std::vector<Post>* posts) {
  // One request gives at most one WM_MOUSELEAVE: tracking is cleared even when the tracked window
  // no longer exists.
  if (s.leaveTracked && under != s.leaveTracked) {
    if (Window* t = W(s.leaveTracked)) posts->emplace_back(t->queue, MSG{s.leaveTracked, WM_MOUSELEAVE, 0, 0, now, pt});
    s.leaveTracked = nullptr;
  }
}

// A press, or the double-click it makes (lock held).
UINT ClickKind(State& s, Window& w, HWND target, UINT message, POINT pt, DWORD now) {
  if (message != WM_LBUTTONDOWN && message != WM_RBUTTONDOWN) return message;
  // The second press must hit the same window with the same button, in time and within 2 pixels on
  // each axis. After a press at (100,100), one at (102,98) counts and one at (103,100) does not.
  const bool twice = s.lastDownWindow == target && s.lastDownMessage == message &&
                     !IsTimeElapsedAt(now, s.lastDownTime, GetDoubleClickTime()) &&
                     std::abs(pt.x - s.lastDownPoint.x) <= 2 && std::abs(pt.y - s.lastDownPoint.y) <= 2;
  if (twice && (w.cls.style & CS_DBLCLKS)) {
    // Forgetting the press makes a quick third click start a new pair instead of a second
    // double-click.
    s.lastDownWindow = nullptr;
    return message + 2;  // WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK
  }
  s.lastDownWindow = target;
  s.lastDownMessage = message;
  s.lastDownTime = now;
  s.lastDownPoint = pt;
  return message;
}

// With a null target the message goes to the capture window, else the window under the point, else
// `away`. A given target skips both the capture and the hit test. Any leave message is queued
// ahead of the mouse message.
void MouseTo(HWND target, UINT message, POINT pt, bool clamp, HWND away) {
  std::vector<Post> posts;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    const DWORD now = GetTickCount();
    s.cursorPos = pt;
    const HWND under = target ? target : HitTestLocked(pt);
    LeaveCheck(s, under, pt, now, &posts);
    TrackButtons(s, message);
    if (!target) target = s.capture ? s.capture : (under ? under : away);
    Window* w = W(target);
    if (w) {
      message = ClickKind(s, *w, target, message, pt, now);
      const POINT o = ScreenOrigin(*w);
      int32_t x = pt.x - o.x, y = pt.y - o.y;
      // A client area 800 wide allows x from 0 to 799; a zero-sized one gives 0.
      if (clamp) {
        const RECT c = ClientRectOf(*w);
        x = std::max<int32_t>(0, std::min<int32_t>(x, c.right > 0 ? c.right - 1 : 0));
        y = std::max<int32_t>(0, std::min<int32_t>(y, c.bottom > 0 ? c.bottom - 1 : 0));
      }
      posts.emplace_back(w->queue, MSG{target, message, s.buttons, MAKELPARAM(x, y), now, pt});
    }
  }
  Send(posts);
}

// A null target means the focus window; with no such window the key is dropped. The queue pointer
// is copied out under the lock, so it stays valid for the post after unlocking.
void KeyTo(HWND target, UINT message, WPARAM code, LPARAM lParam) {
  std::shared_ptr<Queue> q;
  MSG msg{};
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    if (!target) target = s.focus;
    Window* w = W(target);
    if (!w) return;
    q = w->queue;
    msg = MSG{target, message, code, lParam, GetTickCount(), s.cursorPos};
  }
  PostTo(q, msg);
}

}  // namespace

void RouteMouse(UINT message, POINT screen, HWND away) { MouseTo(nullptr, message, screen, false, away); }

void RouteMouseTo(HWND hwnd, UINT message, POINT screen) {
  // Null must stop here, because MouseTo would take it as a request to route by capture and hit
  // test.
  if (hwnd) MouseTo(hwnd, message, screen, true, nullptr);
}

void RouteWheel(int delta, POINT screen) {
  std::shared_ptr<Queue> q;
  MSG msg{};
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    s.cursorPos = screen;
    // The wheel follows the capture, then the focus, and the pointer only when neither is set.
    const HWND target = s.capture ? s.capture : (s.focus ? s.focus : HitTestLocked(screen));
    Window* w = W(target);
    if (!w) return;
    q = w->queue;
    // Unlike the other mouse messages, the point stays in screen coordinates.
    msg = MSG{target, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<int>(s.buttons), delta), MAKELPARAM(screen.x, screen.y),
              GetTickCount(), screen};
  }
  PostTo(q, msg);
}

void RouteLeave(POINT screen) {
  std::vector<Post> posts;
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    s.cursorPos = screen;
    // The hit test runs on the new point, so nothing is posted if that is still over the tracked
    // window.
    LeaveCheck(s, HitTestLocked(screen), screen, GetTickCount(), &posts);
  }
  Send(posts);
}

void RouteKey(UINT message, WPARAM code, LPARAM lParam) { KeyTo(nullptr, message, code, lParam); }

void RouteKeyTo(HWND hwnd, UINT message, WPARAM code, LPARAM lParam) {
  // Passed on, a null window would send the key to the focus window.
  if (hwnd) KeyTo(hwnd, message, code, lParam);
}

}  // namespace ui
}  // namespace platform
