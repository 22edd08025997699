// Watching a tool window's mouse messages for tooltips (TTF_SUBCLASS): the
// window's procedure is replaced by one that hands each mouse message to the
// tooltips watching it (TTM_RELAYEVENT) before the window's own procedure.
#pragma once

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

// A message a tooltip is sent when a window it watches is being destroyed
// (wParam: that window).
constexpr UINT kToolWindowGone = WM_USER + 0x1F0;

void WatchToolWindow(HWND window, HWND tooltip);
// Stops `tooltip` watching `window`; the window's procedure is put back when
// nobody watches it and nobody replaced it in the meantime.
void UnwatchToolWindow(HWND window, HWND tooltip);

}  // namespace ui
}  // namespace platform
