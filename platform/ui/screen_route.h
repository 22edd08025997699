// Input routing inside the library: the mouse to the capture window or the
// shown, enabled window under the point, the keyboard to the focus window.
// The test API and the screen's input thread both come in here. Each takes
// the state lock itself and only posts, so any thread may call it.
#pragma once

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

// A mouse message at a screen point (moves the cursor there). `away` gets
// it when no window has the capture and none of ours is under the point
// (the screen's button held since a press in `away`).
void RouteMouse(UINT message, POINT screen, HWND away = nullptr);
// The wheel turned by `delta` (WHEEL_DELTA units) at a screen point.
void RouteWheel(int delta, POINT screen);
// The pointer left every window of ours (now at `screen`).
void RouteLeave(POINT screen);
// A key message to the focus window.
void RouteKey(UINT message, WPARAM code, LPARAM lParam);
// Mouse and key messages straight to `hwnd` (a window shown over the whole
// screen), the client point clamped into its client area.
void RouteMouseTo(HWND hwnd, UINT message, POINT screen);
void RouteKeyTo(HWND hwnd, UINT message, WPARAM code, LPARAM lParam);

// Messages the screen posts to a window's thread, run by DispatchMessageW
// there and never seen by window procedures: a place reported by the
// display (wParam: width, height; lParam: x, y; 32 bits each) and the
// display's keyboard focus coming (wParam 1) or going (0).
constexpr UINT kScreenPlaced = 0xBF00;
constexpr UINT kScreenFocus = 0xBF01;
// A key from the display (wParam: the key message in its high 32 bits, its
// code in the low ones; lParam: the key message's), posted to the top-level
// window the display gave it to, in the order the display sent it among
// the focus messages and mouse input. It waits until everything before it
// ran, then goes to the focus window as its key message (message.cpp): the
// key reaches the window that has the focus by then, never one chosen by
// a focus not applied yet.
constexpr UINT kScreenKey = 0xBF02;
constexpr WPARAM PackKey(UINT message, WPARAM code) {
  return (static_cast<WPARAM>(message) << 32) | static_cast<uint32_t>(code);
}
// In the lParam of a WM_KEYDOWN from the screen: its WM_CHAR is already
// posted, so TranslateMessage adds none.
constexpr LPARAM kScreenKeyHasChar = LPARAM{1} << 25;

// The middle button's messages (WM_MBUTTONDOWN, WM_MBUTTONUP).
constexpr UINT kMiddleDown = 0x0207;
constexpr UINT kMiddleUp = 0x0208;

constexpr WPARAM PackPair(int32_t lo, int32_t hi) {
  return (static_cast<WPARAM>(static_cast<uint32_t>(hi)) << 32) | static_cast<uint32_t>(lo);
}
constexpr int32_t PairLow(WPARAM v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
constexpr int32_t PairHigh(WPARAM v) { return static_cast<int32_t>(static_cast<uint32_t>(v >> 32)); }

}  // namespace ui
}  // namespace platform
