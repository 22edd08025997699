/*
 * Turns window messages into three flags, checked, hover and mouse down, from which UpdateState
 * works out the one state that is shown. A changed state is repainted at once, and OnPaint picks
 * the picture's frame by the state's number. A press takes the capture, so the matching release
 * arrives even from outside, and a release in the pressed state notifies the parent.
 */
#include "zeptractrl/uikit/uibutton.h"

#include "platform/ui/resource.h"
#include "zeptractrl/uikit/mouseleave.h"
#include "zeptractrl/uikit/uiexception.h"

namespace {

constexpr wchar_t kClassName[] = L"QKUI_BUTTON";

void RegisterButtonClass() {
  HINSTANCE module = platform::ui::ThisModuleInstance();
  WNDCLASSW wc{};
  if (GetClassInfoW(module, kClassName, &wc)) return;
  wc = WNDCLASSW{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  // Only the default procedure is registered; CreateAndAttach puts the object's own in front of it
  // for each window.
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(module, MAKEINTRESOURCEW(CUIButton::kCursorResource));
  wc.lpszClassName = kClassName;
  if (!RegisterClassW(&wc)) throw CResourceException();
}

}  // namespace

CUIButton::CUIButton() { RegisterButtonClass(); }

BOOL CUIButton::Create(DWORD style, HWND parent, UINT id) {
  return CreateAndAttach(kClassName, platform::ui::ThisModuleInstance(), style | WS_CHILD | WS_TABSTOP,
                         RECT{0, 0, 0, 0}, parent, id)
             ? TRUE
             : FALSE;
}

BOOL CUIButton::LoadPicture(HINSTANCE module, UINT id) {
  const bool ok = m_picture.Load(module, id);
  const SIZE size = m_picture.GetSize();
  // The four frames lie side by side, so a picture 108 wide has frames of 27. A failed load leaves
  // both sizes at 0.
  m_frameWidth = size.cx / 4;
  m_frameHeight = size.cy;
  if (GetSafeHwnd()) InvalidateRect(GetSafeHwnd(), nullptr, TRUE);
  return ok ? TRUE : FALSE;
}

BOOL CUIButton::SetCheck(BOOL check) {
  const BOOL old = m_checked ? TRUE : FALSE;
  m_checked = check != FALSE;
  UpdateState();
  return old;
}

// The order is the priority: disabled beats checked, and checked beats the mouse. A held button
// shows pressed only while the hover is set, so dragging off it shows normal.
int CUIButton::ComputeState() const {
  if (GetSafeHwnd() && !IsWindowEnabled(GetSafeHwnd())) return kDisabled;
  if (m_checked) return kPressed;
  if (m_hover) return m_mouseDown ? kPressed : kHover;
  return kNormal;
}

void CUIButton::UpdateState() {
  const int state = ComputeState();
  if (state == m_state) return;
  m_state = state;
  if (GetSafeHwnd()) RedrawWindow(GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CUIButton::OnPaint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(GetSafeHwnd(), &ps);
  if (dc && !m_picture.IsEmpty()) {
    RECT rc{};
    GetClientRect(GetSafeHwnd(), &rc);
    // The state's number selects the frame: with frames 27 wide, pressed (2) starts at source
    // column 54.
    m_picture.Draw(dc, 0, 0, rc.right, rc.bottom, m_state * m_frameWidth, 0);
  }
  EndPaint(GetSafeHwnd(), &ps);
}

void CUIButton::OnMouseMove(POINT p) {
  if (!IsWindowEnabled(GetSafeHwnd())) return;
  // With the capture, moves from outside arrive too, so the hover needs a hit test. Without it a
  // move is over the button by itself, and the leave is requested each time because the system's
  // tracking ends once it has reported.
  if (m_mouseDown) {
    RECT rc{};
    GetClientRect(GetSafeHwnd(), &rc);
    m_hover = PtInRect(&rc, p) != FALSE;
  } else {
    TRACKMOUSEEVENT t{sizeof(TRACKMOUSEEVENT), TME_LEAVE, GetSafeHwnd(), 0};
    TrackMouseLeave(&t);
    m_hover = true;
  }
  UpdateState();
}

void CUIButton::OnButtonUp() {
  if (!m_mouseDown) return;
  m_mouseDown = false;
  // m_state is still the one from before the release, so this test must come before UpdateState.
  // The capture is given up before Click, so the parent's handlers run without the button holding
  // the mouse.
  if (m_state == kPressed) {
    UpdateState();
    ReleaseCapture();
    Click();
  } else {
    ReleaseCapture();
  }
}

// The handles and the id are read into locals first; the second send uses no member, whatever the
// first handler did to the button.
void CUIButton::Click() {
  HWND self = GetSafeHwnd();
  HWND parent = GetParent(self);
  const int id = GetDlgCtrlID(self);
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(self));
  static const wchar_t kClick[] = L"Click";
  SendMessageW(parent, kClickMessage, 0, reinterpret_cast<LPARAM>(kClick));
}

LRESULT CUIButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_ENABLE:
      UpdateState();
      return 0;
    case WM_LBUTTONDOWN:
      m_mouseDown = true;
      SetCapture(GetSafeHwnd());
      UpdateState();
      return 0;
    case WM_LBUTTONUP:
      OnButtonUp();
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_CAPTURECHANGED:
      // Clearing the hover as well keeps the button normal until the next mouse move.
      m_hover = false;
      m_mouseDown = false;
      UpdateState();
      return 0;
    case WM_MOUSELEAVE:
      m_hover = false;
      UpdateState();
      return 0;
    default:
      return Default(message, wParam, lParam);
  }
}
