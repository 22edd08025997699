// Mouse-leave tracking for the kit's button: the system's TrackMouseEvent,
// or the common controls' one, or, where neither exists, a 100 ms timer on
// the window that posts WM_MOUSELEAVE once the cursor is no longer over its
// client area.
#pragma once

#include "platform/ui/ui.h"

using TrackMouseEventFunction = BOOL (*)(TRACKMOUSEEVENT*);

// Which tracking functions the process has. The system's TrackMouseEvent
// is there by default; tests take both away to run the fallback.
void SetMouseTrackingFunctions(TrackMouseEventFunction system, TrackMouseEventFunction commonControls);

BOOL TrackMouseLeave(TRACKMOUSEEVENT* request);

// The fallback's timer period (ms).
constexpr UINT kMouseLeavePollMs = 100;
