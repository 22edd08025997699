// A window object of the kit: binds a C++ object to a window by taking over
// its procedure (the previous one stays reachable through Default) until
// the window goes or the object is destroyed.
#pragma once

#include "platform/ui/ui.h"

class CUIWnd {
 public:
  CUIWnd() = default;
  virtual ~CUIWnd();
  CUIWnd(const CUIWnd&) = delete;
  CUIWnd& operator=(const CUIWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hwnd; }
  // Destroys the window (if any).
  void DestroyWindow();

 protected:
  // Creates a window of `className` and binds this object to it.
  bool CreateAndAttach(LPCWSTR className, HINSTANCE instance, DWORD style, const RECT& rect, HWND parent, UINT id);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void Detach();

  HWND m_hwnd = nullptr;
  WNDPROC m_previous = nullptr;
};
