// Shared pieces of the library's own pop-up windows (menus, message boxes,
// tooltips): a modal message loop, class registration, screen placement and
// text measuring.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {
namespace widgets {

// Runs the calling thread's messages until `done` is true. `filter` sees each
// message first and keeps it from dispatch by answering true; `idle` is
// called whenever nothing is left to run, and answers true when it did
// something (a test observer ran), so the loop looks again instead of
// waiting. False when WM_QUIT came (it is posted again for the caller's own
// loop).
bool ModalLoop(const std::function<bool()>& done, const std::function<bool(const MSG&)>& filter,
               const std::function<bool()>& idle);

// Registers a process-wide class of this library (once; later calls no-op),
// with the arrow cursor unless `arrow` is false.
void RegisterWidgetClass(LPCWSTR name, WNDPROC proc, UINT style = 0, bool arrow = true);

// The desktop's rectangle (the screen).
RECT ScreenRect();
// Moves a rectangle of its size so that it lies inside the screen (its top
// left corner wins when it is larger than the screen).
RECT KeepOnScreen(RECT r);

// The size text takes in the window's default font (DrawTextW with
// DT_CALCRECT and `format`).
SIZE MeasureText(HWND hwnd, const std::wstring& text, UINT format);

// The top-level window of `hwnd` (itself when it has no parent).
HWND TopLevelWindow(HWND hwnd);

// Drawing helpers over the library's own calls.
void Fill(HDC dc, const RECT& r, COLORREF colour);
void Frame(HDC dc, const RECT& r, COLORREF colour);
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour, int width = 1);

// Text of a caller, bounded.
std::wstring BoundedText(LPCWSTR text, size_t cap);

}  // namespace widgets
}  // namespace ui
}  // namespace platform
