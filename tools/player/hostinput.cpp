// The keys and the mouse wheel of the player's window: what a person expects
// of a video window, done through the control's own properties and methods
// (as a page's script would), whichever of the control's child windows has
// the focus. Keys reach the loop as messages to the focus window (or, in
// full screen, to the player's window), so they are taken from the loop
// before they are dispatched.
#include "platform/ui/winuser.h"
#include "tools/player/host.h"

namespace {

// The key that opens the control's property page.
constexpr WPARAM kPropertyPageKey = VK_F1 + 3;  // F4
constexpr WPARAM kFullScreenKey = 'F';
constexpr WPARAM kMuteKey = 'M';
// One key press or wheel notch moves the volume this much (the bar's own
// step).
constexpr double kVolumeStep = 10.0;
constexpr double kMaxVolume = 100.0;

}  // namespace

// The window itself or one of its child windows, however deep; owned
// top-level windows (dialogs) are not: their keys are their own.
bool CPlayerHost::IsOurs(HWND hwnd) const {
  while (hwnd != nullptr && hwnd != m_window) {
    if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) return false;
    hwnd = GetParent(hwnd);
  }
  return hwnd != nullptr;
}

// The picture area, as the control tells it: the player's window while it
// shows, else the waiting page that stands in its place.
bool CPlayerHost::OverPicture(POINT screen) {
  BOOL over = FALSE;
  return m_link && SUCCEEDED(m_link->IsOverPicture(screen, &over)) && over;
}

bool CPlayerHost::TakeInput(const MSG& msg) {
  if (!m_control || m_closing || m_window == nullptr) return false;
  if (msg.message == WM_MOUSEWHEEL) {
    const POINT at{static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam))};
    if (!IsOurs(msg.hwnd) || !OverPicture(at)) return false;
    // Whole notches only: a fine-grained wheel adds up to one.
    m_wheel += GET_WHEEL_DELTA_WPARAM(msg.wParam);
    const int steps = m_wheel / WHEEL_DELTA;
    m_wheel -= steps * WHEEL_DELTA;
    StepVolume(steps);
    return true;
  }
  if (msg.message != WM_KEYDOWN || !IsOurs(msg.hwnd)) return false;
  bool on = false;
  switch (msg.wParam) {
    case kPropertyPageKey:
      ShowPropertyPage();
      return true;
    case VK_ESCAPE:
      if (GetBool(L"FullScreen", &on) && on) PutBool(L"FullScreen", false);
      return true;
    case kFullScreenKey:
      if (GetBool(L"FullScreen", &on)) PutBool(L"FullScreen", !on);
      return true;
    case kMuteKey:
      if (GetBool(L"Mute", &on)) PutBool(L"Mute", !on);
      return true;
    case VK_SPACE:
      if (m_playing) {
        m_playing = false;
        Call(L"Stop");
      } else {
        Call(L"Start");
      }
      return true;
    case VK_UP:
      StepVolume(1);
      return true;
    case VK_DOWN:
      StepVolume(-1);
      return true;
    default:
      return false;
  }
}

// Through the Volume property, whose change handler also unmutes, as the
// bar's volume buttons do.
void CPlayerHost::StepVolume(int steps) {
  double volume = 0;
  if (steps == 0 || !GetNumber(L"Volume", &volume)) return;
  volume += steps * kVolumeStep;
  if (volume < 0) volume = 0;
  if (volume > kMaxVolume) volume = kMaxVolume;
  PutNumber(L"Volume", volume);
}

bool CPlayerHost::GetBool(const wchar_t* name, bool* value) {
  DISPID id = 0;
  if (FAILED(m_control->GetIDOfName(name, &id))) return false;
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const bool ok = SUCCEEDED(m_control->Invoke(id, DISPATCH_PROPERTYGET, &none, &result)) && result.vt == VT_BOOL;
  if (ok) *value = result.boolVal != VARIANT_FALSE;
  VariantClear(&result);
  return ok;
}

bool CPlayerHost::GetNumber(const wchar_t* name, double* value) {
  DISPID id = 0;
  if (FAILED(m_control->GetIDOfName(name, &id))) return false;
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const bool ok = SUCCEEDED(m_control->Invoke(id, DISPATCH_PROPERTYGET, &none, &result)) && result.vt == VT_R8;
  if (ok) *value = result.dblVal;
  VariantClear(&result);
  return ok;
}

void CPlayerHost::PutBool(const wchar_t* name, bool value) {
  PropertySetting setting;
  setting.name = name;
  setting.kind = PropertySetting::Kind::kBool;
  setting.boolean = value;
  Put(setting);
}

void CPlayerHost::PutNumber(const wchar_t* name, double value) {
  PropertySetting setting;
  setting.name = name;
  setting.kind = PropertySetting::Kind::kNumber;
  setting.number = value;
  Put(setting);
}
