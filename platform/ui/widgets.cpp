// Shared pieces of the library's own pop-up windows.
#include "platform/ui/widgets.h"

#include <algorithm>

#include "platform/ui/ui.h"

namespace platform {
namespace ui {
namespace widgets {

// Supports modal pop-up windows with a loop that pumps the calling thread's queue and with helpers
// that register classes, place and measure windows and draw in them. ModalLoop tests `done` before
// it takes each message, so whatever is still queued when that turns true stays for the caller's
// loop. The drawing helpers keep no state: they create a brush or pen, use it and delete it within
// one call.
bool ModalLoop(const std::function<bool()>& done, const std::function<bool(const MSG&)>& filter,
               const std::function<bool()>& idle) {
  MSG msg{};
  for (;;) {
    if (done()) return true;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      if (filter && filter(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    if (idle && idle()) continue;
    WaitMessage();
  }
}

void RegisterWidgetClass(LPCWSTR name, WNDPROC proc, UINT style, bool arrow) {
  WNDCLASSW probe{};
  // A class registered below has a null instance and CS_GLOBALCLASS, so this lookup finds it on
  // later calls.
  if (GetClassInfoW(nullptr, name, &probe)) return;
  WNDCLASSW wc{};
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.hCursor = arrow ? LoadCursorW(nullptr, IDC_ARROW) : nullptr;
  wc.lpszClassName = name;
  RegisterClassW(&wc);
}

RECT ScreenRect() {
  RECT r{0, 0, 0, 0};
  GetWindowRect(GetDesktopWindow(), &r);
  return r;
}

RECT KeepOnScreen(RECT r) {
  const RECT s = ScreenRect();
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  // On a screen 1920 wide, left 1800 with width 300 becomes 1620. With width 2000 the inner
  // minimum is -80, and the outer maximum brings it back to 0.
  LONG x = std::max(s.left, std::min(r.left, s.right - w));
  LONG y = std::max(s.top, std::min(r.top, s.bottom - h));
  return RECT{x, y, x + w, y + h};
}

SIZE MeasureText(HWND hwnd, const std::wstring& text, UINT format) {
  SIZE out{0, 0};
  HDC dc = GetDC(hwnd);
  if (!dc) return out;
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format | DT_CALCRECT);
  // Empty text still takes one line's height, with width 0.
  if (text.empty()) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    r.bottom = tm.tmHeight;
  }
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  out.cx = r.right - r.left;
  out.cy = r.bottom - r.top;
  return out;
}

HWND TopLevelWindow(HWND hwnd) {
  HWND h = hwnd;
  for (int depth = 0; h && depth < 4096; ++depth) {
    if (!(GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) return h;
    h = GetParent(h);
  }
  return nullptr;
}

void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void Frame(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FrameRect(dc, &r, b);
  DeleteObject(b);
}

void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour, int width) {
  HPEN pen = CreatePen(PS_SOLID, width, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  // The old pen goes back first, as DeleteObject refuses an object still selected into a DC.
  SelectObject(dc, old);
  DeleteObject(pen);
}

std::wstring BoundedText(LPCWSTR text, size_t cap) {
  if (!text || IS_INTRESOURCE(text)) return std::wstring();
  size_t n = 0;
  while (n < cap && text[n]) ++n;
  return std::wstring(text, n);
}

}  // namespace widgets
}  // namespace ui
}  // namespace platform
