// The X11 screen behind the window services. Windows stay this library's
// own (rects, surfaces, messages); a top-level window shown on a display
// also has an X window that shows its surface, and the display's input
// comes back through the library's routing (screen_route.h).
//
// Every hook below is called with StateLock() held and does nothing when
// windows are not on a display. Xlib is used under the backend's own lock,
// taken after the state lock, never the other way round: StateLock() ends
// the process when its thread holds the X lock.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/state.h"

namespace platform {
namespace ui {
namespace x11 {

// Decides once per process whether windows go to a display (DISPLAY opens
// and ZEP_UI_HEADLESS is not 1). Call without the state lock.
bool Enabled();
// True when the calling thread holds the backend's X lock.
bool HeldHere();
// Enabled and the display still there.
bool Active();
void* Connection();
void Bell();

void Created(Window& top);
void Destroyed(Window& w);
// Visibility or place of `w` changed (its native windows follow).
void Shown(Window& w);
void Placed(Window& w);
void Raised(Window& top);
// `top` was shown as the active window: without a window manager it takes
// the keyboard focus.
void Activated(Window& top);
// Sets the icon of `top` (_NET_WM_ICON data); false when not on a display.
bool Iconed(Window& top, const std::vector<uint32_t>& icons);
void Titled(Window& top);
// Puts `area` (surface coordinates) of the top-level's surface on screen.
void Present(Window& top, const Region& area);
void CaptureTo(HWND capture);
void CursorSet(HCURSOR cursor);
// What the display shows in the client area of `w`; false when it cannot
// be read (not shown).
bool ReadClient(const Window& w, std::vector<uint8_t>* rgba, int* width, int* height);
uint64_t Native(Window& w);
bool FullScreen(Window& w, bool on);

// `top` has the display's keyboard focus now, as the last focus event read
// said (a focus message posted earlier may be out of date).
bool HasDisplayFocus(const Window& top);

// A window manager runs, as the root's events said.
bool WindowManagerSeen();

// True on the thread while a place reported by the display is applied, so
// that it is not asked of the display again.
bool FromScreen();
void SetFromScreen(bool on);

}  // namespace x11
}  // namespace ui
}  // namespace platform
