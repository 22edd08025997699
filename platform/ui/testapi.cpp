// Test support: the simulated screen, injected input, the pump, pixels.
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/ui/screen_route.h"
#include "platform/ui/state.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"
#include "platform/win32/tick.h"

namespace platform {
namespace ui {

namespace test {

// The screen is the desktop window's rectangle, so a new size is written there under the state
// lock. A negative size becomes 0 before it is clamped.
void SetScreenSize(int width, int height) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* d = W(S().desktop);
  d->rect = RECT{0, 0, ClampCoord(width < 0 ? 0 : width), ClampCoord(height < 0 ? 0 : height)};
}

void MouseMove(int x, int y) { RouteMouse(WM_MOUSEMOVE, POINT{ClampCoord(x), ClampCoord(y)}); }

// Moves the cursor first when it is not yet at the point, so WM_MOUSEMOVE is routed before the
// button. A press at the current position adds no move, which lets tests count moves exactly.
void MouseButton(UINT message, int x, int y) {
  const POINT pt{ClampCoord(x), ClampCoord(y)};
  POINT now{};
  GetCursorPos(&now);
  if (now.x != pt.x || now.y != pt.y) RouteMouse(WM_MOUSEMOVE, pt);
  RouteMouse(message, pt);
}

POINT ScreenPoint(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

void MouseMoveIn(HWND hwnd, int x, int y) {
  const POINT p = ScreenPoint(hwnd, x, y);
  MouseMove(p.x, p.y);
}

void MouseButtonIn(HWND hwnd, UINT message, int x, int y) {
  const POINT p = ScreenPoint(hwnd, x, y);
  MouseButton(message, p.x, p.y);
}

// Press and release each convert the client point, so the release follows the window if it has
// moved since the press.
void ClickIn(HWND hwnd, int x, int y) {
  MouseButtonIn(hwnd, WM_LBUTTONDOWN, x, y);
  MouseButtonIn(hwnd, WM_LBUTTONUP, x, y);
}

void Key(UINT message, WPARAM code) { RouteKey(message, code, 1); }

// Dispatches at most `limit` waiting messages and returns how many; PeekMessageW does not block,
// so an empty queue ends the run. A WM_QUIT also ends it and is not counted.
int Pump(int limit) {
  int ran = 0;
  MSG msg{};
  while (ran < limit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // left for the real loop
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++ran;
  }
  return ran;
}

// The point is in client coordinates, from 0 up to but not including the client size. What the
// display shows comes first, else the top-level window's surface is read. CLR_INVALID answers a
// bad handle, the desktop or a point outside.
COLORREF PixelOf(HWND hwnd, int x, int y) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w || w->desktop) return CLR_INVALID;
  const RECT c = ClientRectOf(*w);
  if (x < 0 || y < 0 || x >= c.right || y >= c.bottom) return CLR_INVALID;
  // On a screen: what the display shows there (video of a native window too).
  std::vector<uint8_t> shown;
  int width = 0, height = 0;
  if (x11::ReadClient(*w, &shown, &width, &height)) {
    // Four bytes a pixel and no padding between rows: at width 100, point (3, 2) starts at byte (2
    // * 100 + 3) * 4 = 812.
    const uint8_t* p = shown.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
    return RGB(p[0], p[1], p[2]);
  }
  Window* top = TopLevelOf(w);
  const POINT o = SurfaceOrigin(*w);
  // Added in 64 bits so the sum cannot overflow; the result still has to be checked against the
  // surface.
  const int64_t sx = int64_t{o.x} + x, sy = int64_t{o.y} + y;
  if (!top || !top->surface || sx < 0 || sy < 0 || sx >= top->surface->width || sy >= top->surface->height)
    return CLR_INVALID;
  return ColourOf(top->surface->Row(static_cast<int32_t>(sy))[sx]);
}

bool ReadPixels(HWND hwnd, std::vector<uint8_t>* rgba, int* width, int* height) {
  if (!rgba || !width || !height) return false;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w || w->desktop) return false;
  if (x11::ReadClient(*w, rgba, width, height)) return true;
  Window* top = TopLevelOf(w);
  if (!top || !top->surface) return false;
  const RECT c = ClientRectOf(*w);
  const POINT o = SurfaceOrigin(*w);
  *width = c.right;
  *height = c.bottom;
  // Starts as all zeros, so pixels that the loops skip for lying outside the surface stay
  // transparent black.
  rgba->assign(static_cast<size_t>(c.right) * static_cast<size_t>(c.bottom) * 4, 0);
  const Surface& s = *top->surface;
  for (int32_t y = 0; y < c.bottom; ++y) {
    const int64_t sy = int64_t{o.y} + y;
    if (sy < 0 || sy >= s.height) continue;
    for (int32_t x = 0; x < c.right; ++x) {
      const int64_t sx = int64_t{o.x} + x;
      if (sx < 0 || sx >= s.width) continue;
      const uint32_t px = s.Row(static_cast<int32_t>(sy))[sx];
      uint8_t* out = rgba->data() + (static_cast<size_t>(y) * c.right + x) * 4;
      // Red is the low byte of a surface pixel: 0xFF0000FF comes out as 255, 0, 0, 255.
      out[0] = static_cast<uint8_t>(px);
      out[1] = static_cast<uint8_t>(px >> 8);
      out[2] = static_cast<uint8_t>(px >> 16);
      out[3] = static_cast<uint8_t>(px >> 24);
    }
  }
  return true;
}

// Clears what the calling thread left behind, in order: windows, capture, timers and input state,
// then the queue, so that messages posted during the destruction are dropped too.
void EndThreadForTest() {
  const DWORD thread = CurrentThreadId();
  // Only handles are gathered under the lock: DestroyWindow runs window procedures, which need it
  // released, and it would change the list being walked.
  std::vector<HWND> tops;
  {
    std::lock_guard<std::mutex> g(StateLock());
    for (HWND h : S().topLevels) {
      Window* w = W(h);
      if (w && !w->desktop && w->thread == thread) tops.push_back(h);
    }
  }
  // Newest first: owned windows go before their owners.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it)
    if (IsWindow(*it)) DestroyWindow(*it);
  ReleaseCapture();
  {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = S();
    std::vector<Timer> kept;
    for (const Timer& t : s.timers)
      if (t.thread != thread) kept.push_back(t);
    s.timers.swap(kept);
    // A capture held by a window that still exists is kept; only a stale handle is cleared.
    if (s.capture && !W(s.capture)) s.capture = nullptr;
    s.focus = nullptr;
    s.leaveTracked = nullptr;
    s.buttons = 0;
    s.lastDownWindow = nullptr;
    s.lastDownMessage = 0;
    s.lastDownTime = 0;
    s.lastDownPoint = POINT{0, 0};
    s.cursorPos = POINT{0, 0};
  }
  const std::shared_ptr<Queue> q = CurrentQueue();
  RunIncomingSends(q);
  std::lock_guard<std::mutex> g(q->lock);
  q->posted.clear();
  q->quit = false;
  q->quitCode = 0;
}

}  // namespace test
}  // namespace ui
}  // namespace platform
