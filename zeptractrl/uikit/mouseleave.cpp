#include "zeptractrl/uikit/mouseleave.h"

#include <atomic>

namespace {

std::atomic<TrackMouseEventFunction> g_system{&::TrackMouseEvent};
std::atomic<TrackMouseEventFunction> g_commonControls{nullptr};

// Leaves the window alone while the cursor is over its client area and the
// window is the one under the cursor; otherwise ends and posts the leave.
void LeaveCheck(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  POINT cursor{};
  GetCursorPos(&cursor);
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT topLeft{client.left, client.top};
  POINT bottomRight{client.right, client.bottom};
  ClientToScreen(hwnd, &topLeft);
  ClientToScreen(hwnd, &bottomRight);
  const RECT screen{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  if (PtInRect(&screen, cursor) && WindowFromPoint(cursor) == hwnd) return;
  KillTimer(hwnd, id);
  PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
}

}  // namespace

void SetMouseTrackingFunctions(TrackMouseEventFunction system, TrackMouseEventFunction commonControls) {
  g_system = system;
  g_commonControls = commonControls;
}

BOOL TrackMouseLeave(TRACKMOUSEEVENT* request) {
  if (TrackMouseEventFunction f = g_system.load()) return f(request);
  if (TrackMouseEventFunction f = g_commonControls.load()) return f(request);
  if (!request || !(request->dwFlags & TME_LEAVE) || request->cbSize <= 15 || !IsWindow(request->hwndTrack))
    return FALSE;
  return SetTimer(request->hwndTrack, request->dwFlags, kMouseLeavePollMs, LeaveCheck) != 0 ? TRUE : FALSE;
}
