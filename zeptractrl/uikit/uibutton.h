// The bitmap push button (window class "QKUI_BUTTON"): a picture of four
// equal frames side by side (normal, hover, pressed, disabled) of which the
// one for the current state is drawn over the whole button. A click sends
// WM_COMMAND with the button's id (notification 0, lParam the button) to
// the parent, then message 30101 with lParam pointing to L"Click".
#pragma once

#include "zeptractrl/uikit/picture.h"
#include "zeptractrl/uikit/uiwnd.h"

class CUIButton : public CUIWnd {
 public:
  enum State { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
  static constexpr UINT kClickMessage = 30101;
  static constexpr UINT kCursorResource = 222;

  // The first button registers the class with the module (raises
  // CResourceException when that fails).
  CUIButton();

  // A child window of `parent` with `style` plus WS_CHILD and WS_TABSTOP,
  // an empty rectangle, and the id `id`.
  BOOL Create(DWORD style, HWND parent, UINT id);
  // The four-frame picture; the button draws nothing without one.
  BOOL LoadPicture(HINSTANCE module, UINT id);
  // Returns the old value.
  BOOL SetCheck(BOOL check);

  int GetState() const { return m_state; }
  bool IsChecked() const { return m_checked; }
  bool IsHover() const { return m_hover; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  int ComputeState() const;
  void UpdateState();
  void OnPaint();
  void OnMouseMove(POINT p);
  void OnButtonUp();
  void Click();

  CPicture m_picture;
  int m_frameWidth = 0;
  int m_frameHeight = 0;
  bool m_checked = false;
  bool m_hover = false;
  bool m_mouseDown = false;
  int m_state = kNormal;
};
