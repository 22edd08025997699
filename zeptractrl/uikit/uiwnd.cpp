/*
 * Ties a C++ object to a window in both directions: m_hwnd leads to the window, and its user data
 * leads back to the object. StaticProc follows that link to the virtual WindowProc, and Default
 * passes messages on to the procedure that was there before.
 */
#include "zeptractrl/uikit/uiwnd.h"

// Detaches before destroying, so the messages of the destruction no longer reach an object whose
// derived part is gone. The handle is copied because Detach clears it.
CUIWnd::~CUIWnd() {
  HWND hwnd = m_hwnd;
  Detach();
  if (hwnd) ::DestroyWindow(hwnd);
}

void CUIWnd::DestroyWindow() {
  if (m_hwnd) ::DestroyWindow(m_hwnd);
}

bool CUIWnd::CreateAndAttach(LPCWSTR className, HINSTANCE instance, DWORD style, const RECT& rect, HWND parent,
                             UINT id) {
  if (m_hwnd) return false;
  // Created hidden so that the object is bound before the first message
  // that matters; shown afterwards when asked.
  HWND hwnd = CreateWindowExW(0, className, L"", style & ~WS_VISIBLE, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)),
                              instance, nullptr);
  if (!hwnd) return false;
  m_hwnd = hwnd;
  // Set before the procedure is replaced, since StaticProc finds the object through it.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CUIWnd::StaticProc)));
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOWNA);
  return true;
}

LRESULT CUIWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) { return Default(message, wParam, lParam); }

LRESULT CUIWnd::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcW(m_previous, m_hwnd, message, wParam, lParam);
}

LRESULT CUIWnd::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CUIWnd* self = reinterpret_cast<CUIWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || self->m_hwnd != hwnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // This is the window's last message. Default needs m_previous, so it runs before Detach clears
    // it.
    const LRESULT r = self->Default(message, wParam, lParam);
    self->Detach();
    return r;
  }
  return self->WindowProc(message, wParam, lParam);
}

void CUIWnd::Detach() {
  if (!m_hwnd) return;
  if (IsWindow(m_hwnd)) {
    SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
  }
  m_hwnd = nullptr;
  m_previous = nullptr;
}
