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

// What the library knows of the root window, learned once when the display
// opens and followed from the root's events on the input thread: whether a
// window manager runs (it announces itself on the root window,
// _NET_SUPPORTING_WM_CHECK, and its window ends with it) and where other
// clients' top-level windows are. The UI thread only reads what was
// learned, never asks the display.
//
// At opening (XLock held): selects the root's events and learns both.
void WatchRoot(XConnection& c);
// A root event or the window manager's window going (input thread, without
// XLock; it may take it). False for any other event.
bool OnRootEvent(const XEvent& e);

// A window manager runs on the display, as last heard.
bool WindowManagerRunning();

// A place for a new top-level window `top` of `width` x `height` that the
// program left to the screen, when no window manager places it: the first
// spot of a cascade from the top-left corner where no shown top-level
// window of the display already starts (StateLock held; no round trip).
POINT FreeSpot(XConnection& c, const Window& top, int width, int height);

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
