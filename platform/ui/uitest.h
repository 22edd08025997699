// Test support of the window services: the simulated screen, injected mouse
// and keyboard input, a bounded message pump, the choice made in pop-up
// menus, and reading what a window shows (pixels, PNG file).
//
// Input goes where it would on Windows: the mouse to the capture window or
// the shown, enabled window under the point, the keyboard to the focus
// window. Messages are posted to the window's thread; pump them there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {
namespace test {

// The desktop window's size (1024 x 768 at start).
ZEPUI_API void SetScreenSize(int width, int height);

// Mouse input at a screen point. A move posts WM_MOUSEMOVE (and
// WM_MOUSELEAVE to a tracked window the cursor left); a button message first
// moves the cursor there when it is elsewhere. A second press within the
// double-click time on a window whose class has CS_DBLCLKS becomes the
// double-click message.
ZEPUI_API void MouseMove(int x, int y);
ZEPUI_API void MouseButton(UINT message, int x, int y);
// The same at a point of a window's client area.
ZEPUI_API POINT ScreenPoint(HWND hwnd, int x, int y);
ZEPUI_API void MouseMoveIn(HWND hwnd, int x, int y);
ZEPUI_API void MouseButtonIn(HWND hwnd, UINT message, int x, int y);
// Press and release of the left button at a client point.
ZEPUI_API void ClickIn(HWND hwnd, int x, int y);

// Keyboard input to the focus window (WM_KEYDOWN, WM_KEYUP, WM_CHAR).
ZEPUI_API void Key(UINT message, WPARAM code);

// Runs the calling thread's messages (translate and dispatch) until none is
// left, a WM_QUIT comes, or `limit` messages ran; the count that ran.
ZEPUI_API int Pump(int limit = 10000);

// Ends what a test left on the calling thread, so the next test of the same
// process starts as the first one does: its top-level windows are
// destroyed (with their children and timers), its thread timers killed, the
// capture, focus and mouse tracking let go, the injected mouse's buttons and
// last press forgotten, the cursor back at (0, 0), and its queued messages
// (and a quit request) dropped.
ZEPUI_API void EndThreadForTest();

// Menu choice: called by TrackPopupMenu with the menu's items and the
// point; the answer is the chosen command id (0 dismisses the menu).
struct MenuItemView {
  UINT flags;
  UINT_PTR id;
  std::wstring text;
};
using MenuChooser = std::function<UINT_PTR(const std::vector<MenuItemView>& items, POINT at)>;
ZEPUI_API void SetMenuChooser(MenuChooser chooser);

// What a window shows, as 0x00BBGGRR colours (CLR_INVALID outside it).
ZEPUI_API COLORREF PixelOf(HWND hwnd, int x, int y);
// The window's client area as RGBA bytes, rows top-down.
ZEPUI_API bool ReadPixels(HWND hwnd, std::vector<uint8_t>* rgba, int* width, int* height);
// Writes the window's client area to a PNG file.
ZEPUI_API bool SavePng(HWND hwnd, const std::string& path);

}  // namespace test
}  // namespace ui
}  // namespace platform

namespace platform {
namespace ui {
namespace test {

// Pop-up menu windows headless (off at start): TrackPopupMenu without a
// chooser shows its window and runs its loop as on a screen, so a test drives
// it with injected input. The observer is called on the menu's thread each
// time the open menu has nothing left to do (first once it is shown and
// painted); it may inject input. Null turns it off.
ZEPUI_API void UseMenuWindows(bool on);
ZEPUI_API void SetMenuWindowObserver(std::function<void(HWND menu)> observer);
// The open menu window of any thread (null when none).
ZEPUI_API HWND OpenMenuWindow();
// The place of an item of an open menu window, in its client coordinates;
// false for a window that is no open menu or an index out of range.
ZEPUI_API bool MenuWindowItemRect(HWND menu, int index, RECT* rect);
// The highlighted item of an open menu window (-1 when none).
ZEPUI_API int MenuWindowHotItem(HWND menu);

// Message boxes. The answer hook, when set, answers every MessageBoxW
// without showing anything. Message box windows headless (off at start):
// without a hook the box is shown and waits for input as on a screen; the
// observer is called each time the open box has nothing left to do. The last
// text given to MessageBoxW is kept for tests.
using MessageBoxAnswer = std::function<int(const std::wstring& text, const std::wstring& caption, UINT type)>;
ZEPUI_API void SetMessageBoxAnswer(MessageBoxAnswer answer);
ZEPUI_API void UseMessageBoxWindows(bool on);
ZEPUI_API void SetMessageBoxObserver(std::function<void(HWND box)> observer);
ZEPUI_API std::wstring LastMessageBoxText();
// The place of a button of an open message box (client coordinates).
ZEPUI_API bool MessageBoxButtonRect(HWND box, int index, RECT* rect);

}  // namespace test
}  // namespace ui
}  // namespace platform

namespace platform {
namespace ui {
namespace test {

// Text with the system's fonts (true) or the built-in bitmap font (false).
// On a screen system fonts are the default, headless the built-in font, so
// exact pixels of headless tests do not depend on the fonts installed. The
// previous choice is returned, to be given back when done.
ZEPUI_API bool UseSystemFonts(bool use);

}  // namespace test
}  // namespace ui
}  // namespace platform
