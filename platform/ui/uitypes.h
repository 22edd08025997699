// Windows-shaped types, records and constants of the window and drawing
// services (platform/ui). Only the subset the system's controls use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

// Declares the Windows-style vocabulary shared by the window, drawing and widget code: handle and
// integer types, plain records passed to and from calls, packing helpers, and message, style and
// flag constants. Values travel through WPARAM and LPARAM, which are as wide as a pointer, so a
// message can carry two 16-bit halves, a handle or the address of a record. The helpers pack and
// unpack the halves, and the constants tell the receiver which reading applies. The macro marks
// functions as visible to users of the shared library.
#define ZEPUI_API __attribute__((visibility("default")))

using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = WORD;
using COLORREF = DWORD;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using HANDLE = void*;

// Handles are opaque: a window, a drawing object or a menu is known only by
// its handle, and a stale handle is refused rather than followed.
struct HWND__;
// Declared but not defined, so code cannot look behind a handle. The distinct tags make the
// compiler reject a window passed as a DC; brushes, pens, fonts, bitmaps and regions share one tag
// and are not told apart.
struct HDC__;
struct HGDIOBJ__;
struct HMENU__;
struct HINSTANCE__;
struct HCURSOR__;
using HWND = HWND__*;
using HDC = HDC__*;
using HGDIOBJ = HGDIOBJ__*;
using HBRUSH = HGDIOBJ;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HRGN = HGDIOBJ;
using HMENU = HMENU__*;
// A module's handle is its load address, as on Windows.
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HCURSOR = HCURSOR__*;
using HICON = HCURSOR;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
// Right and bottom lie just outside the area: {10, 20, 68, 39} is 58 wide and 19 high, and the
// point (68, 39) is not in it.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// The meaning of wParam and lParam depends on message. For mouse moves and buttons lParam holds a
// client point of hwnd, whereas pt is in screen coordinates.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// Filled by BeginPaint and handed back to EndPaint; the hdc is valid between the two calls.
// Windows' own record has further fields, so the sizes differ.
struct PAINTSTRUCT {
  HDC hdc;
  // Nonzero when the background still has to be erased by the painter.
  BOOL fErase;
  RECT rcPaint;
};

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  // Like the menu name, this may be a small integer in pointer form instead of a string; check
  // with IS_INTRESOURCE before reading characters.
  LPCWSTR lpszClassName;
};

// Reached through lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTW {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  // Height comes before width and y before x, as on Windows; an initializer without field names
  // must keep this order.
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

// The caller sets cbSize to the size of the record and combines the TME_ flags in dwFlags.
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  // Bytes from one row to the next. Padding can make it larger than the pixels need, so rows must
  // be stepped by this value and not by a width computed from bmBitsPixel.
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

// Counts the terminator, which leaves 31 characters for a face name.
constexpr int LF_FACESIZE = 32;
struct LOGFONTW {
  // By Windows' convention a negative value asks for a character height, a positive one for a cell
  // height that includes the internal leading, and 0 for a default.
  LONG lfHeight;
  LONG lfWidth;
  // In tenths of a degree, as is lfOrientation: 900 is a quarter turn.
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  wchar_t lfFaceName[LF_FACESIZE];
};

// By definition tmHeight is tmAscent plus tmDescent. Internal leading is part of that height;
// external leading is extra space between lines and is not.
struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
};

// Word and parameter helpers.
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
// For 0x00140005 this gives 0x0014 (20) and LOWORD gives 5. Both are unsigned, so coordinates need
// the two helpers below.
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The cast to int16_t restores the sign: a low word of 0xFFFB is -5, not 65531. Points left of or
// above a window's client area, as during mouse capture, depend on this.
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(v))); }
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(v))); }
// Each half is masked so that the sign bits of a negative value do not spill into the other: (-5,
// 20) gives 0x0014FFFB. The result passes through DWORD, so the upper half of a 64-bit LPARAM is
// zero.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<DWORD>((static_cast<DWORD>(lo) & 0xFFFF) | ((static_cast<DWORD>(hi) & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) { return static_cast<WPARAM>(static_cast<DWORD>(MAKELPARAM(lo, hi))); }
// Puts a 16-bit number where a name pointer is expected. The result must not be dereferenced, and
// bits of id above the low 16 are dropped.
inline LPCWSTR MAKEINTRESOURCEW(UINT id) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id & 0xFFFF)); }
// True when nothing is set above the low 16 bits, which includes a null pointer.
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

// Colours: 0x00BBGGRR.
constexpr COLORREF RGB(int r, int g, int b) {
  // Red is in the lowest byte: RGB(255, 255, 225) is 0x00E1FFFF. Values outside 0 to 255 are cut
  // to their low 8 bits rather than clamped.
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
// RGB leaves the top byte zero, so it cannot produce this value.
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
// Comes before WM_CREATE; a procedure that returns 0 stops the creation. The tooltip attaches its
// state here and returns TRUE.
constexpr UINT WM_NCCREATE = 0x0081;
// The last message a window gets, hence the place to free state attached to it.
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
// The move and button messages are numbered without gaps up to WM_MBUTTONUP (0x0208); the tooltip
// watcher tests them as one range.
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_CAPTURECHANGED = 0x0215;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
// From here up to WM_APP the numbers belong to the window class, so the same number can mean
// different things to different classes. The TTM_ messages and kToolWindowGone are in this range
// and must not collide.
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Mouse key state in the wParam of mouse messages.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

// The mouse wheel: wParam holds the key state (low word) and the turn in
// WHEEL_DELTA units (high word, signed); lParam the screen point.
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr int WHEEL_DELTA = 120;
// The sign gives the direction: a wParam of 0xFF880000 gives -120, one step back.
constexpr short GET_WHEEL_DELTA_WPARAM(WPARAM v) { return static_cast<short>((v >> 16) & 0xFFFF); }

// Keys of a keyboard on a screen.
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn, up to F12
constexpr UINT VK_F12 = 0x7B;

// Virtual keys the controls look at.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;

// Hit-test results.
constexpr LRESULT HTTRANSPARENT = -1;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;

// WM_SIZE kinds.
constexpr WPARAM SIZE_RESTORED = 0;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000u;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
// Made of two bits, so test it with (style & WS_CAPTION) == WS_CAPTION; a plain nonzero test is
// also true for either bit alone.
constexpr DWORD WS_CAPTION = 0x00C00000u;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_GLOBALCLASS = 0x4000;

// Window long indexes.
constexpr int GWLP_WNDPROC = -4;
// The indexes are negative because they name built-in values; zero and up address the extra bytes
// a class asks for with cbWndExtra.
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
// One pointer-sized value for the window's own code. The tooltip keeps the address of its Tip
// here, so other code must not overwrite it on a tooltip.
constexpr int GWLP_USERDATA = -21;

// CreateWindowExW's x of a top-level window whose place the screen chooses
// (y is not looked at then).
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
// Shows a window without activating it; the tooltip uses it so that a tip does not take the focus
// from the window being worked in.
constexpr int SW_SHOWNA = 8;

// SetWindowPos flags.
constexpr UINT SWP_NOSIZE = 0x0001;
// The SWP_NO flags make SetWindowPos ignore the matching arguments; without them the position,
// size and z-order given are applied.
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
// SetWindowPos places: the top of the z-order.
const HWND HWND_TOP = nullptr;

// PeekMessage options.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// RedrawWindow flags.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_VALIDATE = 0x0008;
constexpr UINT RDW_NOERASE = 0x0020;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_ERASENOW = 0x0200;

// TrackMouseEvent flags.
constexpr DWORD TME_HOVER = 0x00000001u;
constexpr DWORD TME_LEAVE = 0x00000002u;
// Combined with TME_LEAVE or TME_HOVER to withdraw that request.
constexpr DWORD TME_CANCEL = 0x80000000u;

// Timer limits (milliseconds): shorter periods are raised, longer ones cut.
constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
// The largest signed 32-bit value, a little under 25 days.
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// Menus.
constexpr UINT MF_STRING = 0x0000;
// Zero, like MF_STRING and MF_UNCHECKED, so it cannot be tested with &; an item is enabled when
// neither MF_GRAYED nor MF_DISABLED is set.
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_UNCHECKED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_NONOTIFY = 0x0080;
// Makes TrackPopupMenu return the chosen command id rather than a plain success value.
constexpr UINT TPM_RETURNCMD = 0x0100;

// Resource types (integer identities).
inline LPCWSTR RT_CURSOR_TYPE() { return MAKEINTRESOURCEW(1); }
inline LPCWSTR RT_BITMAP_TYPE() { return MAKEINTRESOURCEW(2); }
constexpr UINT RT_CURSOR_ID = 1;
constexpr UINT RT_BITMAP_ID = 2;

// Stock cursors.
constexpr UINT IDC_ARROW_ID = 32512;
constexpr UINT IDC_HAND_ID = 32649;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// Object kinds for GetObjectType.
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_REGION = 8;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_MEMDC = 10;

// Pens.
constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Raster operations (BitBlt).
constexpr DWORD SRCCOPY = 0x00CC0020u;
constexpr DWORD PATCOPY = 0x00F00021u;
constexpr DWORD BLACKNESS = 0x00000042u;
constexpr DWORD WHITENESS = 0x00FF0062u;

// Regions.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
// An empty region is a valid result and differs from the error value 0.
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr int ERROR_REGION = 0;

// DrawText formats.
constexpr UINT DT_LEFT = 0x00000000;
constexpr UINT DT_TOP = 0x00000000;
constexpr UINT DT_CENTER = 0x00000001;
constexpr UINT DT_RIGHT = 0x00000002;
constexpr UINT DT_VCENTER = 0x00000004;
constexpr UINT DT_BOTTOM = 0x00000008;
constexpr UINT DT_WORDBREAK = 0x00000010;
constexpr UINT DT_SINGLELINE = 0x00000020;
constexpr UINT DT_NOCLIP = 0x00000100;
// Computes the rectangle the text needs and draws nothing.
constexpr UINT DT_CALCRECT = 0x00000400;
// Without it '&' is not drawn but underlines the next character, and "&&" gives one '&'. Measuring
// and drawing must agree on this flag or the sizes differ.
constexpr UINT DT_NOPREFIX = 0x00000800;
constexpr UINT DT_END_ELLIPSIS = 0x00008000;

// Font weights.
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

// ---- Pop-up menus, message boxes, tooltips (platform/ui widgets) ----

// More messages.
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_CANCELMODE = 0x001F;
// Sent in place of WM_KEYDOWN for keys pressed while Alt is held, and for F10.
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
// WM_ACTIVATE kinds (low word of wParam).
constexpr WORD WA_INACTIVE = 0;

// More virtual keys.
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
// The Alt key.
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_F10 = 0x79;

// Extended window styles.
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;

// Stock cursors by name, as LoadCursorW takes them.
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(IDC_ARROW_ID);
// A constexpr is not possible here because the pointer is made with reinterpret_cast; inline const
// still gives one object for the whole program.
inline const LPCWSTR IDC_HAND = MAKEINTRESOURCEW(IDC_HAND_ID);

// Message boxes: buttons, icons, default button, answers.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
// The type argument packs several choices, taken apart with the masks: MB_YESNO | MB_ICONWARNING |
// MB_DEFBUTTON2 is 0x134, which gives 0x4 here, 0x30 with MB_ICONMASK and 0x100 with MB_DEFMASK.
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
// Shares its bits with the hand and question icons, so compare the masked value and do not test
// single bits.
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Beep kinds of MessageBeep (all sound the display's bell).
constexpr UINT MB_SIMPLEBEEP = 0xFFFFFFFFu;

// The tooltip control.
#define TOOLTIPS_CLASSW L"tooltips_class32"
constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;
// uId is then the handle of the tool's window, and its whole client area is the tool.
constexpr UINT TTF_IDISHWND = 0x0001;
constexpr UINT TTF_CENTERTIP = 0x0002;
// The tooltip watches the tool's window itself; without this flag the owner has to send
// TTM_RELAYEVENT.
constexpr UINT TTF_SUBCLASS = 0x0010;
constexpr UINT TTF_TRANSPARENT = 0x0100;
constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
// lParam points at a MSG that need only live until the send returns.
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr UINT TTM_POP = WM_USER + 28;
constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
constexpr UINT TTM_DELTOOLW = WM_USER + 51;
constexpr UINT TTM_NEWTOOLRECTW = WM_USER + 52;
// wParam is the room at lpszText in characters, terminator included; the tooltip writes nothing
// when it is 0.
constexpr UINT TTM_GETTEXTW = WM_USER + 56;
constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;
// TTM_SETDELAYTIME kinds.
constexpr WPARAM TTDT_AUTOMATIC = 0;
// The tooltip's delay handler has no case for this kind and leaves its delays as they are.
constexpr WPARAM TTDT_RESHOW = 1;
constexpr WPARAM TTDT_AUTOPOP = 2;
constexpr WPARAM TTDT_INITIAL = 3;

// Names a tool by hwnd and uId and carries its data for the TTM_ tool messages. Set cbSize first:
// the tooltip ignores or refuses a record whose size is out of range.
struct TOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  // Read when a tool is added or its text updated, and copied by the tooltip, so the buffer may be
  // reused afterwards. For TTM_GETTEXTW it is the buffer written to.
  LPWSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
};
// The text is asked from the owner on Windows; not offered here (no text).
inline LPWSTR LPSTR_TEXTCALLBACKW_VALUE() { return reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1)); }
