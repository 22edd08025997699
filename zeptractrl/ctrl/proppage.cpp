/*
 * Carries a player control's settings between the control's dispatch interface and a plain set of
 * fields. Opening reads each property by name, converts it to the wanted type and replaces the
 * stored fields as a whole; applying writes the stored fields to a list of controls. Both go on
 * after a failure and report it in the result, so one refused property does not hold back the
 * rest.
 */
#include "zeptractrl/ctrl/proppage.h"

#include <cmath>

namespace {

// Converts in place, so a control may answer with another type. On success the caller owns the
// value and must clear a text; on failure nothing is left to clear.
bool GetProperty(IQKControl* control, const wchar_t* name, VARTYPE type, VARIANT* value) {
  DISPID id = 0;
  if (FAILED(control->GetIDOfName(name, &id))) return false;
  VariantInit(value);
  if (FAILED(control->Invoke(id, DISPATCH_PROPERTYGET, nullptr, value))) return false;
  if (FAILED(VariantChangeType(value, value, 0, type))) {
    VariantClear(value);
    return false;
  }
  return true;
}

// A property put passes its value as the single argument, named DISPID_PROPERTYPUT. The caller
// still owns the value afterwards.
bool PutProperty(IQKControl* control, const wchar_t* name, VARIANT* value) {
  DISPID id = 0;
  if (FAILED(control->GetIDOfName(name, &id))) return false;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  return SUCCEEDED(control->Invoke(id, DISPATCH_PROPERTYPUT, &params, nullptr));
}

bool ReadBool(IQKControl* control, const wchar_t* name, bool* out) {
  VARIANT v;
  if (!GetProperty(control, name, VT_BOOL, &v)) return false;
  *out = v.boolVal != VARIANT_FALSE;
  return true;
}

bool ReadText(IQKControl* control, const wchar_t* name, std::wstring* out) {
  VARIANT v;
  if (!GetProperty(control, name, VT_BSTR, &v)) return false;
  *out = v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
  VariantClear(&v);
  return true;
}

bool WriteBool(IQKControl* control, const wchar_t* name, bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return PutProperty(control, name, &v);
}

bool WriteText(IQKControl* control, const wchar_t* name, const std::wstring& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  if (!v.bstrVal) return false;
  const bool ok = PutProperty(control, name, &v);
  VariantClear(&v);
  return ok;
}

// Writes `value` unless the control holds it already.
bool WriteTextIfChanged(IQKControl* control, const wchar_t* name, const std::wstring& value) {
  std::wstring now;
  // A text that cannot be read counts as changed and is written.
  if (ReadText(control, name, &now) && now == value) return true;
  return WriteText(control, name, value);
}

}  // namespace

bool CZEPTRACTRLPropPage::Open(IQKControl* control) {
  if (!control) return false;
  Fields f;
  bool ok = ReadBool(control, L"FullScreen", &f.fullScreen);
  // The read stands before "&& ok" so that it still runs after an earlier failure.
  ok = ReadBool(control, L"EnableContextMenu", &f.enableContextMenu) && ok;
  ok = ReadBool(control, L"Mute", &f.mute) && ok;
  VARIANT v;
  if (GetProperty(control, L"Volume", VT_R8, &v)) {
    // The number box shows whole numbers from 0.
    f.volume = (std::isnan(v.dblVal) || v.dblVal <= 0) ? 0u
               : v.dblVal >= 4294967295.0             ? 4294967295u
                                                      : static_cast<uint32_t>(v.dblVal);
  } else {
    ok = false;
  }
  ok = ReadBool(control, L"AutoStart", &f.autoStart) && ok;
  ok = ReadBool(control, L"ControlWnd", &f.controlWnd) && ok;
  ok = ReadText(control, L"ChannelUrl", &f.channelUrl) && ok;
  ok = ReadText(control, L"WaitingPage", &f.waitingPage) && ok;
  // Stored even when a read failed; the fields that failed then hold their defaults.
  m_fields = std::move(f);
  return ok;
}

bool CZEPTRACTRLPropPage::Apply(const std::vector<IQKControl*>& controls) const {
  bool ok = true;
  for (IQKControl* control : controls) {
    if (!control) continue;
    ok = WriteBool(control, L"FullScreen", m_fields.fullScreen) && ok;
    ok = WriteBool(control, L"EnableContextMenu", m_fields.enableContextMenu) && ok;
    VARIANT volume;
    VariantInit(&volume);
    volume.vt = VT_R8;
    volume.dblVal = m_fields.volume;
    // Volume goes before Mute because setting the volume unmutes the control; the other order
    // would lose a wanted mute. AutoStart likewise precedes the address, whose change plays at
    // once when it is on.
    ok = PutProperty(control, L"Volume", &volume) && ok;
    ok = WriteBool(control, L"Mute", m_fields.mute) && ok;
    ok = WriteBool(control, L"AutoStart", m_fields.autoStart) && ok;
    ok = WriteBool(control, L"ControlWnd", m_fields.controlWnd) && ok;
    // A new address restarts the channel; the same one is left alone (the
    // other properties take effect while it plays).
    ok = WriteTextIfChanged(control, L"ChannelUrl", m_fields.channelUrl) && ok;
    ok = WriteTextIfChanged(control, L"WaitingPage", m_fields.waitingPage) && ok;
  }
  return ok;
}
