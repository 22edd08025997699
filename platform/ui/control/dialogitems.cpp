#include "platform/ui/control/dialogitems.h"

#include <mutex>
#include <vector>

#include "platform/ui/control/dialog.h"
#include "platform/ui/resource.h"
#include "platform/ui/ui.h"

const wchar_t kStaticClass[] = L"Static";
const wchar_t kButtonClass[] = L"Button";
const wchar_t kTextBoxClass[] = L"ZepReadOnlyEdit";

namespace {

void PaintText(HWND hwnd, UINT format) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    const int n = GetWindowTextLengthW(hwnd);
    std::vector<wchar_t> text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), n + 1);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.data(), n, &rc, format);
  }
  EndPaint(hwnd, &ps);
}

void Clicked(HWND hwnd) {
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PaintText(hwnd, DT_LEFT | DT_NOPREFIX);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      PaintText(hwnd, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      const bool captured = GetCapture() == hwnd;
      if (captured) ReleaseCapture();
      RECT rc{};
      GetClientRect(hwnd, &rc);
      const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
      if (captured && x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) Clicked(hwnd);
      return 0;
    }
    case WM_KEYUP:
      if (wParam == VK_SPACE) Clicked(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void Register(const wchar_t* name, WNDPROC proc) {
  WNDCLASSW wc{};
  if (GetClassInfoW(platform::ui::ThisModuleInstance(), name, &wc)) return;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hInstance = platform::ui::ThisModuleInstance();
  RegisterClassW(&wc);
}

}  // namespace

void RegisterDialogItemClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    Register(kStaticClass, &StaticProc);
    Register(kTextBoxClass, &StaticProc);
    Register(kButtonClass, &ButtonProc);
  });
}
