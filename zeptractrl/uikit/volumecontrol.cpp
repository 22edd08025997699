/*
 * Paints a horizontal slider and turns mouse drags along it into a value sent to the grandparent
 * window. The pixel position is not stored: painting and hit testing derive it from m_value
 * through ThumbCentre, and OnMouseMove applies the inverse mapping. WindowProc routes a press, the
 * moves and the release through m_dragging and m_dragOffset, with mouse capture held in between.
 * While m_dragging is set, SetValue is shut out, so only the pointer moves the thumb.
 */
#include "zeptractrl/uikit/volumecontrol.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/resource.h"
#include "zeptractrl/uikit/uiexception.h"

namespace {

constexpr wchar_t kClassName[] = L"QKUI_VOLUME";

// Registered once per process, when the module loads.
const UINT g_volumeChanged = RegisterWindowMessageW(L"CUIVolumeControl.VolumeChanged");

// Called from each constructor, so a class that is already registered is accepted; a failed
// registration throws out of the constructor.
void RegisterSliderClass() {
  HINSTANCE module = platform::ui::ThisModuleInstance();
  WNDCLASSW wc{};
  if (GetClassInfoW(module, kClassName, &wc)) return;
  wc = WNDCLASSW{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW_ID));
  wc.lpszClassName = kClassName;
  if (!RegisterClassW(&wc)) throw CResourceException();
}

}  // namespace

UINT CUIVolumeControl::VolumeChangedMessage() { return g_volumeChanged; }

CUIVolumeControl::CUIVolumeControl() { RegisterSliderClass(); }

bool CUIVolumeControl::LoadPictures() {
  HINSTANCE module = platform::ui::ThisModuleInstance();
  // Both loads run before the results are combined, so a missing track does not keep the thumb
  // from loading.
  const bool track = m_track.Load(module, kTrackPicture);
  const bool thumb = m_thumb.Load(module, kThumbPicture);
  return track && thumb;
}

BOOL CUIVolumeControl::Create(DWORD style, const RECT& rect, HWND parent, UINT id) {
  return CreateAndAttach(kClassName, platform::ui::ThisModuleInstance(), style | WS_CHILD, rect, parent, id) ? TRUE
                                                                                                          : FALSE;
}

void CUIVolumeControl::SetValue(double value) {
  // NaN has to be stopped here: it would pass through clamp and compare unequal to m_value, and so
  // be stored.
  if (m_dragging || std::isnan(value)) return;
  value = std::clamp(value, 0.0, 100.0);
  if (value == m_value) return;
  m_value = value;
  Redraw();
}

int CUIVolumeControl::ClientWidth() const {
  RECT rc{};
  if (GetSafeHwnd()) GetClientRect(GetSafeHwnd(), &rc);
  return rc.right;
}

// With a client width of 107 and a value of 50, the centre is 100 * 50 / 100 + 3 = 53.
int CUIVolumeControl::ThumbCentre() const {
  return static_cast<int>((ClientWidth() - 7) * m_value / 100) + kTravelLeft;
}

RECT CUIVolumeControl::GetThumbRect() const {
  const SIZE size = m_thumb.GetSize();
  // One frame is a quarter of the picture's width: a 48 px picture gives 12 px, so a centre of 53
  // puts the thumb at 47 to 59.
  const int frame = size.cx / 4;
  const int left = ThumbCentre() - frame / 2;
  return RECT{left, kThumbTop, left + frame, kThumbTop + size.cy};
}

// The caller owns the returned region and must delete it. It is empty when the picture has no
// usable size.
HRGN CUIVolumeControl::ThumbShape() const {
  // Every pixel of the thumb's first frame but those of the key colour.
  const SIZE size = m_thumb.GetSize();
  const int frame = size.cx / 4;
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  if (frame <= 0 || size.cy <= 0) return shape;
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(mem, frame, size.cy);
  HGDIOBJ old = SelectObject(mem, bm);
  m_thumb.Draw(mem, 0, 0, frame, size.cy, 0, 0);
  for (int y = 0; y < size.cy; ++y) {
    for (int x = 0; x < frame;) {
      if (GetPixel(mem, x, y) == kKeyColour) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < frame && GetPixel(mem, x, y) != kKeyColour) ++x;
      HRGN run = CreateRectRgn(start, y, x, y + 1);
      CombineRgn(shape, shape, run, RGN_OR);
      DeleteObject(run);
    }
  }
  // The bitmap must be out of the DC before it can be deleted.
  SelectObject(mem, old);
  DeleteObject(bm);
  DeleteDC(mem);
  const RECT thumb = GetThumbRect();
  // Moves the shape from the origin to the thumb's place, in the client coordinates OnPaint uses
  // for the track halves.
  OffsetRgn(shape, thumb.left, thumb.top);
  return shape;
}

void CUIVolumeControl::OnPaint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(GetSafeHwnd(), &ps);
  if (dc && !m_track.IsEmpty() && !m_thumb.IsEmpty()) {
    RECT client{};
    GetClientRect(GetSafeHwnd(), &client);
    const int centre = ThumbCentre();
    HRGN thumb = ThumbShape();
    const int trackHalf = m_track.GetSize().cx / 2;
    HRGN left = CreateRectRgn(0, 0, centre, client.bottom);
    CombineRgn(left, left, thumb, RGN_DIFF);
    SelectClipRgn(dc, left);
    m_track.DrawThreeSlice(dc, client, 0, kCap, kMiddle, kCap, client.bottom);
    HRGN right = CreateRectRgn(centre, 0, client.right, client.bottom);
    CombineRgn(right, right, thumb, RGN_DIFF);
    SelectClipRgn(dc, right);
    m_track.DrawThreeSlice(dc, client, trackHalf, kCap, kMiddle, kCap, client.bottom);
    // The clip must be lifted before the thumb is drawn, since both halves exclude its shape.
    SelectClipRgn(dc, nullptr);
    const RECT t = GetThumbRect();
    m_thumb.DrawTransparent(dc, t.left, t.top, t.right - t.left, t.bottom - t.top, m_thumbState * (t.right - t.left),
                            0, kKeyColour);
    DeleteObject(left);
    DeleteObject(right);
    DeleteObject(thumb);
  }
  EndPaint(GetSafeHwnd(), &ps);
}

void CUIVolumeControl::OnButtonDown(POINT p) {
  m_dragStartValue = m_value;
  m_dragging = true;
  SetCapture(GetSafeHwnd());
  const RECT thumb = GetThumbRect();
  // Keeps the grabbed point under the pointer: pressing at 56 on a thumb centred at 53 stores 3,
  // so the thumb stays put. A press beside the thumb leaves the offset at 0 and the centre jumps
  // to the pointer.
  if (PtInRect(&thumb, p)) m_dragOffset = p.x - (thumb.left + thumb.right) / 2;
  OnMouseMove(p);
}

void CUIVolumeControl::OnMouseMove(POINT p) {
  if (m_dragging) {
    m_thumbState = kDragging;
    const int width = ClientWidth();
    // A slider narrower than its travel has no range to map.
    if (width > kTravelLeft + kTravelRight) {
      // At width 107, x is held within 3 to 103, which maps to 0 to 100.
      const int x = std::clamp(p.x - m_dragOffset, kTravelLeft, width - kTravelRight);
      const double value = (x - kTravelLeft) * 100.0 / (width - 7);
      if (value != m_value) {
        m_value = value;
        Redraw();
      }
    }
    // Sent even when the value is unchanged, and also on the initial press, which arrives here
    // from OnButtonDown.
    Notify();
    return;
  }
  const RECT thumb = GetThumbRect();
  const int state = PtInRect(&thumb, p) ? kHover : kNormal;
  if (state != m_thumbState) {
    m_thumbState = state;
    InvalidateRect(GetSafeHwnd(), nullptr, TRUE);
  }
}

void CUIVolumeControl::OnButtonUp() {
  // A release without a drag of this slider (pressed elsewhere) changes
  // nothing and tells nobody.
  if (!m_dragging) return;
  // Cleared before Notify, so a SetValue made while the final message is handled takes effect.
  m_dragging = false;
  ReleaseCapture();
  Notify();
}

void CUIVolumeControl::Redraw() {
  if (GetSafeHwnd()) RedrawWindow(GetSafeHwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void CUIVolumeControl::Notify() {
  Redraw();
  HWND parent = GetParent(GetSafeHwnd());
  HWND control = parent ? GetParent(parent) : nullptr;
  // SendMessageW returns only after the receiver has finished; lParam points at the live member,
  // not a copy.
  if (control) SendMessageW(control, g_volumeChanged, 1, reinterpret_cast<LPARAM>(&m_value));
}

LRESULT CUIVolumeControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The signed macros matter because captured moves can have negative coordinates.
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
      OnButtonDown(p);
      return 0;
    case WM_LBUTTONUP:
      OnButtonUp();
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(p);
      return 0;
    case WM_CAPTURECHANGED:
      // ReleaseCapture also leads here, which zeroes the offset for the next press. Losing capture
      // to another window ends the drag without a notification and keeps the value reached.
      if (reinterpret_cast<HWND>(lParam) != GetSafeHwnd()) {
        m_dragOffset = 0;
        m_dragging = false;
      }
      return 0;
    default:
      return Default(message, wParam, lParam);
  }
}
