/*
 * Supplies the values at the leaves of an expression and parses text into int64 and bool. The
 * `out` of GetValue is untyped, so a caller must pass the address of a std::wstring, int64_t or
 * bool that matches the atom's value type. Text reads end in PutText, which charges the length
 * before copying. A conversion fetches the text of its wrapped atom at each read and hands it to a
 * parser, so a wrapped variable follows the dictionary its provider holds at that moment.
 */
#include "tessory/expr/operandatoms.h"

#include <limits>

#include "platform/win32/text.h"
#include "shared/istringdictionary.h"
#include "shared/pooled.h"
#include "tessory/expr/exprtypes.h"
#include "tessory/expr/textbudget.h"

namespace {

// Copies `text` into the caller's string, charged to the text budget.
HRESULT PutText(void* out, std::wstring_view text) {
  if (out == nullptr) return E_INVALIDARG;
  // Charged before the copy, so a refused charge leaves the caller's string as it was.
  if (!expr::ChargeText(text.size())) return E_UNEXPECTED;
  static_cast<std::wstring*>(out)->assign(text);
  return S_OK;
}

}  // namespace

HRESULT COperandAtom::GetKind(int32_t* out) { return PutOut(out, expr::kOperand); }
HRESULT COperandAtom::GetValueType(int32_t* out) { return PutOut(out, m_valueType); }

CVariableAtom::CVariableAtom(IStringDictionaryProvider* provider, std::wstring name)
    : COperandAtom(expr::kString), m_provider(provider), m_name(std::move(name)) {}

HRESULT CVariableAtom::GetValue(void* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!m_provider) return E_UNEXPECTED;
  CQKPtr<IStringDictionary> dictionary;
  const HRESULT hr = m_provider->GetDictionary(dictionary.Put());
  if (FAILED(hr)) return hr;
  // A provider without a dictionary still reports success and hands out null, so the code alone is
  // not enough.
  if (!dictionary) return E_UNEXPECTED;
  return PutText(out, dictionary->Get(m_name.c_str()));
}

CStringLiteralAtom::CStringLiteralAtom(std::wstring text) : COperandAtom(expr::kString), m_text(std::move(text)) {}

HRESULT CStringLiteralAtom::GetValue(void* out) { return PutText(out, m_text); }

CInt64ValueAtom::CInt64ValueAtom(int64_t value) : COperandAtom(expr::kInt64), m_value(value) {}

HRESULT CInt64ValueAtom::GetValue(void* out) { return PutOut(static_cast<int64_t*>(out), m_value); }

CBoolValueAtom::CBoolValueAtom(bool value) : COperandAtom(expr::kBool), m_value(value) {}

HRESULT CBoolValueAtom::GetValue(void* out) { return PutOut(static_cast<bool*>(out), m_value); }

CConversionAtom::CConversionAtom(int32_t valueType, IAtomy* wrapped) : COperandAtom(valueType), m_wrapped(wrapped) {}

HRESULT CConversionAtom::GetValue(void* out) {
  if (out == nullptr) return E_INVALIDARG;
  int32_t type = -1;
  // The atom's own type decides what `out` points to and which parser runs below.
  if (!m_wrapped || FAILED(GetValueType(&type))) return E_UNEXPECTED;
  int32_t wrappedType = -1;
  // GetValue writes a std::wstring into `text` below, so only an atom of string type may be read
  // here.
  if (FAILED(m_wrapped->GetValueType(&wrappedType)) || wrappedType != expr::kString) return E_UNEXPECTED;
  std::wstring text;
  const HRESULT hr = m_wrapped->GetValue(&text);
  if (FAILED(hr)) return hr;
  if (type == expr::kInt64) return ParseInt64Text(text, static_cast<int64_t*>(out));
  if (type == expr::kBool) return ParseBoolText(text, static_cast<bool*>(out));
  return E_UNEXPECTED;
}

CQKPtr<IAtomy> NewVariableAtom(IStringDictionaryProvider* provider, std::wstring name) {
  return CreatePooled<CVariableAtom>(provider, std::move(name));
}
CQKPtr<IAtomy> NewStringLiteralAtom(std::wstring text) { return CreatePooled<CStringLiteralAtom>(std::move(text)); }
CQKPtr<IAtomy> NewInt64ValueAtom(int64_t value) { return CreatePooled<CInt64ValueAtom>(value); }
CQKPtr<IAtomy> NewBoolValueAtom(bool value) { return CreatePooled<CBoolValueAtom>(value); }
CQKPtr<IAtomy> NewConversionAtom(int32_t valueType, IAtomy* wrapped) {
  return CreatePooled<CConversionAtom>(valueType, wrapped);
}
CQKPtr<IAtomy> NewTypedPlaceholderAtom(int32_t valueType) { return CreatePooled<CTypedPlaceholderAtom>(valueType); }

// For "  -17 apples" the two spaces are skipped, the sign is noted, 17 is gathered and the next
// space ends the number, giving -17.
HRESULT ParseInt64Text(std::wstring_view text, int64_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (text.empty()) return E_UNEXPECTED;
  size_t i = 0;
  while (i < text.size() && platform::IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // The magnitude saturates at 2^63, the size of the least int64.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  bool any = false;
  for (; i < text.size() && platform::IsDigit(text[i]); ++i) {
    any = true;
    const uint64_t digit = static_cast<uint64_t>(text[i] - L'0');
    // Tests before multiplying, so the product cannot overflow. With magnitude 922337203685477580,
    // digit 8 gives exactly 2^63, while digit 9 lowers the bound to 922337203685477579 and
    // saturates. A saturated magnitude stays above the bound for further digits.
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  // "+" and "- 5" end here, as no digit follows the sign directly; `*out` is not touched.
  if (!any) return E_UNEXPECTED;
  // A magnitude of 2^63 does not fit in an int64, so it is mapped to a limit instead of being cast
  // and negated.
  if (negative) {
    *out = magnitude >= kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    *out = magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
  }
  return S_OK;
}

HRESULT ParseBoolText(std::wstring_view text, bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (platform::EqualsFoldAZ(text, L"true")) {
    *out = true;
  } else if (platform::EqualsFoldAZ(text, L"false")) {
    *out = false;
  } else {
    return E_UNEXPECTED;
  }
  return S_OK;
}
