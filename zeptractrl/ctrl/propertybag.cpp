/*
 * Keeps named VARIANT values in a bag and moves settings in and out of it. Each exchange call runs
 * in the direction m_loading gives: saving packs the value into a VARIANT and writes it, loading
 * reads one and converts it back. Text meant as a bool or number goes through the strict parsers
 * here, other types through VariantChangeType. When loading a bool, number or string fails, the
 * caller's variable keeps what it held, so a default can be set beforehand. The bag owns copies of
 * its values and frees them in Clear.
 */
#include "zeptractrl/ctrl/propertybag.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/win32/text.h"

namespace {

// Longer texts are no number of ours.
constexpr size_t kMaxNumberText = 64;

// Empty text is refused, so a lone sign, stripped by ParseLongText, is no number.
bool AllDigits(std::wstring_view s) {
  if (s.empty()) return false;
  for (wchar_t c : s)
    if (!platform::IsDigit(c)) return false;
  return true;
}

// The value as text when it is a string (a reference is followed).
bool TextOf(const VARIANT& v, std::wstring* text) {
  if (v.vt == VT_BSTR) {
    *text = v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring();
    return true;
  }
  if (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal) {
    *text = *v.pbstrVal ? std::wstring(*v.pbstrVal, SysStringLen(*v.pbstrVal)) : std::wstring();
    return true;
  }
  return false;
}

}  // namespace

bool ParseLongText(const std::wstring& text, long* value) {
  std::wstring_view s = platform::Trim(text);
  if (s.empty() || s.size() > kMaxNumberText) return false;
  bool negative = false;
  if (s[0] == L'-' || s[0] == L'+') {
    negative = s[0] == L'-';
    s.remove_prefix(1);
  }
  if (!AllDigits(s)) return false;
  int64_t v = 0;
  for (wchar_t c : s) {
    v = v * 10 + (c - L'0');
    // Stopping here keeps v from overflowing on long texts, as v * 10 never starts from more than
    // 2^31. The bound lets 2147483648 through for the sake of a minus sign; without one, the range
    // check below refuses it.
    if (v > int64_t{1} << 31) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
  *value = static_cast<long>(v);
  return true;
}

bool ParseBoolText(const std::wstring& text, bool* value) {
  const std::wstring_view s = platform::Trim(text);
  if (platform::EqualsFoldAZ(s, L"true")) {
    *value = true;
    return true;
  }
  if (platform::EqualsFoldAZ(s, L"false")) {
    *value = false;
    return true;
  }
  // Numbers count as well, so 2 and -1 are true and 0 is false; other words, such as yes, fail.
  long n = 0;
  if (!ParseLongText(std::wstring(s), &n)) return false;
  *value = n != 0;
  return true;
}

bool ParseDoubleText(const std::wstring& text, double* value) {
  std::wstring_view s = platform::Trim(text);
  if (s.empty() || s.size() > kMaxNumberText) return false;
  std::string ascii;
  size_t i = 0;
  if (s[0] == L'-' || s[0] == L'+') {
    ascii.push_back(static_cast<char>(s[0]));
    i = 1;
  }
  bool digits = false, point = false;
  // Takes digits with at most one point: .5 and 5. pass, but 1e5, inf and hex forms, which strtod
  // would accept, do not.
  for (; i < s.size(); ++i) {
    const wchar_t c = s[i];
    if (platform::IsDigit(c)) {
      digits = true;
    } else if (c == L'.' && !point) {
      point = true;
    } else {
      return false;
    }
    ascii.push_back(static_cast<char>(c));
  }
  if (!digits) return false;
  const double v = std::strtod(ascii.c_str(), nullptr);
  if (!std::isfinite(v)) return false;
  *value = v;
  return true;
}

CPropertyBag::~CPropertyBag() { Clear(); }

// Folding A to Z makes names case-blind: Volume and VOLUME share one entry. Find and Write must
// both use it, or stored values would not be found.
std::wstring CPropertyBag::Key(const std::wstring& name) const {
  std::wstring key(name);
  for (wchar_t& c : key) c = platform::FoldAZ(c);
  return key;
}

HRESULT CPropertyBag::Read(const wchar_t* name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  const VARIANT* found = Find(name);
  if (!found) return E_INVALIDARG;
  // VariantCopy clears its target first, so the caller must pass an initialised VARIANT.
  return VariantCopy(value, found);
}

HRESULT CPropertyBag::Write(const wchar_t* name, const VARIANT* value) {
  if (!name || !value) return E_POINTER;
  if (value->vt & VT_BYREF) return DISP_E_TYPEMISMATCH;  // a bag keeps values
  VARIANT copy;
  VariantInit(&copy);
  // The copy is made before the map is touched, so a failure leaves the old value in place.
  const HRESULT hr = VariantCopy(&copy, value);
  if (FAILED(hr)) return hr;
  auto it = m_values.find(Key(name));
  if (it != m_values.end()) {
    // Frees the old value before it is overwritten. The plain assignment hands the copy's contents
    // to the map, so copy must not be cleared afterwards.
    VariantClear(&it->second);
    it->second = copy;
  } else {
    m_values.emplace(Key(name), copy);
  }
  return S_OK;
}

void CPropertyBag::SetText(const std::wstring& name, const std::wstring& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!v.bstrVal) return;
  Write(name.c_str(), &v);
  VariantClear(&v);
}

bool CPropertyBag::Has(const std::wstring& name) const { return Find(name) != nullptr; }

// The pointer leads into the map: a later Write to the same name changes what it shows, and Clear
// ends its life.
const VARIANT* CPropertyBag::Find(const std::wstring& name) const {
  auto it = m_values.find(Key(name));
  return it == m_values.end() ? nullptr : &it->second;
}

void CPropertyBag::Clear() {
  for (auto& entry : m_values) VariantClear(&entry.second);
  m_values.clear();
}

bool CPropExchange::ReadValue(const wchar_t* name, VARIANT* value) {
  VariantInit(value);
  if (!m_bag || FAILED(m_bag->Read(name, value))) {
    // Leaves nothing to free, so callers can return at once on false; after true they must clear
    // the value.
    VariantClear(value);
    return false;
  }
  return true;
}

bool CPropExchange::WriteValue(const wchar_t* name, const VARIANT& value) {
  return m_bag && SUCCEEDED(m_bag->Write(name, &value));
}

bool CPropExchange::ExchangeBool(const wchar_t* name, bool* value) {
  VARIANT v;
  if (!m_loading) {
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = *value ? VARIANT_TRUE : VARIANT_FALSE;
    return WriteValue(name, v);
  }
  if (!ReadValue(name, &v)) return false;
  std::wstring text;
  bool ok = false;
  // Text is tried first, so that it follows ParseBoolText and not the conversion rules of
  // VariantChangeType.
  if (TextOf(v, &text)) {
    bool b = false;
    if ((ok = ParseBoolText(text, &b))) *value = b;
  } else if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BOOL))) {
    *value = v.boolVal != VARIANT_FALSE;
    ok = true;
  }
  VariantClear(&v);
  return ok;
}

bool CPropExchange::ExchangeLong(const wchar_t* name, long* value) {
  VARIANT v;
  if (!m_loading) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(*value);
    return WriteValue(name, v);
  }
  if (!ReadValue(name, &v)) return false;
  std::wstring text;
  bool ok = false;
  if (TextOf(v, &text)) {
    long n = 0;
    if ((ok = ParseLongText(text, &n))) *value = n;
  } else if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4))) {
    *value = v.lVal;
    ok = true;
  }
  VariantClear(&v);
  return ok;
}

bool CPropExchange::ExchangeDouble(const wchar_t* name, double* value) {
  VARIANT v;
  if (!m_loading) {
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = *value;
    return WriteValue(name, v);
  }
  if (!ReadValue(name, &v)) return false;
  std::wstring text;
  bool ok = false;
  if (TextOf(v, &text)) {
    double d = 0;
    if ((ok = ParseDoubleText(text, &d))) *value = d;
  } else if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_R8)) && std::isfinite(v.dblVal)) {
    *value = v.dblVal;
    ok = true;
  }
  VariantClear(&v);
  return ok;
}

bool CPropExchange::ExchangeString(const wchar_t* name, std::wstring* value) {
  VARIANT v;
  if (!m_loading) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(value->data(), static_cast<UINT>(value->size()));
    if (!v.bstrVal) return false;
    const bool ok = WriteValue(name, v);
    VariantClear(&v);
    return ok;
  }
  if (!ReadValue(name, &v)) return false;
  std::wstring text;
  // Only a string is accepted here; a stored number is not turned into text.
  const bool ok = TextOf(v, &text);
  if (ok) *value = std::move(text);
  VariantClear(&v);
  return ok;
}

// Saving writes current and ignores what *version holds. Loading sets *version to current first,
// so a bag without a readable _Version still gives that number, though the result is false.
bool CPropExchange::ExchangeVersion(long* version, long current) {
  if (!m_loading) {
    long v = current;
    return ExchangeLong(L"_Version", &v);
  }
  *version = current;
  return ExchangeLong(L"_Version", version);
}
