// The window services: classes and windows with handles, parent and child,
// visibility, enabling, position and size, the per-thread message queue and
// loop, timers, mouse capture, focus and mouse-leave tracking, invalidation
// and painting, pop-up menus, and module resources.
//
// Every window belongs to the thread that created it; its messages are
// queued on that thread and its procedure runs there. SendMessageW to a
// window of another thread waits until that thread's message loop (GetMessage
// or PeekMessage) has run the procedure, and serves messages sent to its own
// thread meanwhile. Timers run from the process tick (platform/win32/tick.h):
// a test that freezes and advances the tick makes timers fire without
// waiting. Windows have no frame: the window rectangle is the client area.
#pragma once

#include "platform/ui/uitypes.h"

// Classes.
ZEPUI_API ATOM RegisterClassW(const WNDCLASSW* wc);
ZEPUI_API BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, WNDCLASSW* wc);
ZEPUI_API BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Windows. `menu` is the child id for child windows. A WM_CREATE answer of -1
// (or a WM_NCCREATE answer of 0) destroys the window and gives null.
ZEPUI_API HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                               int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
ZEPUI_API BOOL DestroyWindow(HWND hwnd);
ZEPUI_API BOOL IsWindow(HWND hwnd);
ZEPUI_API HWND GetParent(HWND hwnd);
ZEPUI_API HWND GetDesktopWindow();
ZEPUI_API HWND GetDlgItem(HWND parent, int id);
ZEPUI_API int GetDlgCtrlID(HWND hwnd);
ZEPUI_API LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
ZEPUI_API LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
ZEPUI_API BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
ZEPUI_API int GetWindowTextW(HWND hwnd, LPWSTR buffer, int capacity);
ZEPUI_API int GetWindowTextLengthW(HWND hwnd);
ZEPUI_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

ZEPUI_API BOOL ShowWindow(HWND hwnd, int command);
ZEPUI_API BOOL IsWindowVisible(HWND hwnd);
ZEPUI_API BOOL EnableWindow(HWND hwnd, BOOL enable);
ZEPUI_API BOOL IsWindowEnabled(HWND hwnd);
ZEPUI_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
ZEPUI_API BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags);
ZEPUI_API BOOL GetClientRect(HWND hwnd, RECT* rect);
ZEPUI_API BOOL GetWindowRect(HWND hwnd, RECT* rect);
ZEPUI_API BOOL ClientToScreen(HWND hwnd, POINT* point);
ZEPUI_API BOOL ScreenToClient(HWND hwnd, POINT* point);
ZEPUI_API HWND WindowFromPoint(POINT screenPoint);

// Messages.
ZEPUI_API LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
ZEPUI_API LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
ZEPUI_API LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
ZEPUI_API BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
ZEPUI_API void PostQuitMessage(int exitCode);
ZEPUI_API BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
ZEPUI_API BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove);
// Waits until the thread has a message, or has served one sent to it.
ZEPUI_API BOOL WaitMessage();
ZEPUI_API BOOL TranslateMessage(const MSG* msg);
ZEPUI_API LRESULT DispatchMessageW(const MSG* msg);
ZEPUI_API BOOL InSendMessage();
// Values from 0xC000 to 0xFFFF; the same name (A-Z folded) gives the same
// value in the whole process. 0 for an empty or null name.
ZEPUI_API UINT RegisterWindowMessageW(LPCWSTR name);

// Timers. A window timer is replaced by a second SetTimer with its id; a
// thread timer (null window) gets a fresh id. WM_TIMER is produced when the
// thread's queue has nothing else, once per period however late.
ZEPUI_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
ZEPUI_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Mouse and keyboard.
ZEPUI_API HWND SetCapture(HWND hwnd);
ZEPUI_API BOOL ReleaseCapture();
ZEPUI_API HWND GetCapture();
ZEPUI_API HWND SetFocus(HWND hwnd);
ZEPUI_API HWND GetFocus();
ZEPUI_API BOOL GetCursorPos(POINT* point);
ZEPUI_API BOOL SetCursorPos(int x, int y);
ZEPUI_API BOOL TrackMouseEvent(TRACKMOUSEEVENT* request);
ZEPUI_API UINT GetDoubleClickTime();
ZEPUI_API HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
ZEPUI_API HCURSOR SetCursor(HCURSOR cursor);
ZEPUI_API HCURSOR GetCursor();

// Painting.
ZEPUI_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
ZEPUI_API BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase);
ZEPUI_API BOOL ValidateRect(HWND hwnd, const RECT* rect);
ZEPUI_API BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
ZEPUI_API BOOL UpdateWindow(HWND hwnd);
ZEPUI_API BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);
ZEPUI_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
ZEPUI_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
ZEPUI_API HDC GetDC(HWND hwnd);
ZEPUI_API int ReleaseDC(HWND hwnd, HDC dc);

// Pop-up menus. TrackPopupMenu shows the menu as a window at the point (kept
// on the screen) and runs messages on the calling thread until an enabled
// item is clicked or chosen by keyboard (Up, Down, Return, the letter after
// '&'), or the menu is dismissed (a click outside it, Escape, the owner
// gone, WM_QUIT, which is posted again). Without TPM_RETURNCMD the chosen
// command is posted to the owner as WM_COMMAND. A test hook of
// platform/ui/uitest.h may choose instead; headless without it the menu is
// dismissed at once unless a test turned menu windows on.
ZEPUI_API HMENU CreatePopupMenu();
ZEPUI_API BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
ZEPUI_API DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
ZEPUI_API BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
ZEPUI_API int GetMenuItemCount(HMENU menu);
ZEPUI_API BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
ZEPUI_API BOOL DestroyMenu(HMENU menu);

// Module resources: tables of {type, id, bytes} compiled into a module
// (platform/ui/resource.h), found by the module's handle.
ZEPUI_API const void* FindModuleResource(HINSTANCE instance, UINT type, UINT id, DWORD* size);

// Message boxes: a modal window with the caption as its title, the text
// (lines split at '\n') and the buttons of `type`; the answer is the id of
// the button pressed (Return: the default button; Escape or closing: Cancel
// where there is one, else the last button). Headless, the answer comes from
// the test hook of platform/ui/uitest.h, else it is the default button at
// once and nothing is shown.
ZEPUI_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Sounds the display's bell (counted headless: platform::ui::screen::BeepCount).
ZEPUI_API BOOL MessageBeep(UINT type);
