// What a top-level window tells the window manager and how the library
// behaves where there is none: the window's kind (a dialog of its owner),
// its program's class, its icon, where it goes when the program leaves the
// place to the screen, and the keyboard focus that a window manager would
// otherwise give. Called with XLock() held (after xlib.h).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/state.h"
#include "platform/ui/x11/xlib.h"

namespace platform {
namespace ui {
namespace x11 {

// Menus and tooltips: pop-ups without a caption that belong to another
// window, and tool or topmost windows. The window manager leaves them be,
// and they never take the keyboard focus.
bool OverrideRedirect(const Window& w);

// A window manager runs on the display (it announces itself on the root
// window, _NET_SUPPORTING_WM_CHECK). Asked of the display each time.
bool WindowManagerRunning(XConnection& c);

// A place for a new top-level window of `width` x `height` that the program
// left to the screen, when no window manager places it: the first spot of
// a cascade from the top-left corner where no shown top-level window of
// the display already starts.
POINT FreeSpot(XConnection& c, int width, int height);

// The window's kind, class and input hints (once, when it is made):
// _NET_WM_WINDOW_TYPE (a captioned window with an owner is a dialog, which
// also keeps its size), WM_CLASS from the program's name, WM_HINTS.
void DescribeWindow(XConnection& c, ::Window xw, const Window& top);

// The window's icon as _NET_WM_ICON data (width, height, then that many
// ARGB pixels, for each size).
void SetIcon(XConnection& c, ::Window xw, const std::vector<uint32_t>& icons);

// Without a window manager: gives `xw` (mapped in this request stream)
// the keyboard focus.
void TakeFocus(XConnection& c, ::Window xw);

}  // namespace x11
}  // namespace ui
}  // namespace platform
