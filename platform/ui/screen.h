// The screen the windows are shown on. On a screen (an X display named by
// DISPLAY, unless ZEP_UI_HEADLESS=1), every top-level window is a window of
// the display: what its windows paint is shown there, and the display's
// mouse, keyboard, expose and close events come back as this library's
// messages. Without a display everything stays in memory (headless) and the
// test API of platform/ui/uitest.h is the only input.
//
// A window that something outside this library draws into (the embedded
// media player's video) asks for a native window: a window of the display
// that follows the window's place, size and visibility.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {
namespace screen {

// True when windows are shown on a display. Decided once, on first use.
ZEPUI_API bool OnScreen();
// The X display connection (Display*) windows are shown on; null headless.
ZEPUI_API void* NativeDisplay();
// The X window id of a native window that follows `hwnd` (made on the first
// call, destroyed with `hwnd`); 0 headless or when it cannot be made. Mouse
// input over it reaches `hwnd` as it would without it.
ZEPUI_API uint64_t NativeWindow(HWND hwnd);
// Shows the native window of `hwnd` over the whole screen (true) or back in
// its place (false); mouse and keyboard input over it still reach `hwnd`.
// False headless or without a native window.
ZEPUI_API bool SetNativeFullScreen(HWND hwnd, bool fullScreen);
ZEPUI_API bool IsNativeFullScreen(HWND hwnd);

// X errors on the display's connection that are not expected there (the
// expected ones: a window of ours that another client destroyed while we
// held it, other clients' windows that went, a window an event named that
// went meanwhile, a refused shared-memory attach; a window of ours used
// after the library destroyed it is not); each kind is also written to the
// log once. No X error on the connection ends the process, whatever
// process-wide error handler is set. The hook, when set, is called
// with the request and error codes of each (on the thread that met the
// error, while the connection is locked: it must not use the display);
// screen tests fail on them. Returns the hook it replaced.
ZEPUI_API int UnexpectedXErrors();
using XErrorHook = void (*)(int request, int error);
ZEPUI_API XErrorHook SetUnexpectedXErrorHook(XErrorHook hook);
// Windows are put on the display through shared memory (not the slower
// plain way).
ZEPUI_API bool SharedMemoryInUse();
// The icon a task bar shows for top-level window `hwnd`: `count` values of
// _NET_WM_ICON data (for each size its width, its height, then its pixels
// as 0xAARRGGBB, row by row). False headless or for a child window.
ZEPUI_API bool SetWindowIcon(HWND hwnd, const uint32_t* data, size_t count);

// Whether a window manager runs on the display, as the library last heard
// from the display's events: 1 or 0; -1 when windows are not on a display
// (the display is not opened by asking).
ZEPUI_API int WindowManagerSeen();

// The display's bell; headless it is only counted (BeepCount, for tests).
ZEPUI_API void Beep();
ZEPUI_API int BeepCount();

}  // namespace screen
}  // namespace ui
}  // namespace platform
