/*
 * Flattens a dictionary into one escaped text and stores such a text in another dictionary under a
 * typed key.
 */
#include "tessory/dictionarytext.h"

std::wstring TypedKey(std::wstring_view type, std::wstring_view name) {
  std::wstring key;
  key.reserve(type.size() + name.size() + 2);
  key += L'[';
  key += type;
  key += L']';
  key += name;
  return key;
}

std::wstring EscapeDictionaryText(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    if (c == L';' || c == L'=' || c == L'\\') out += L'\\';
    out += c;
  }
  return out;
}

std::wstring FormatDictionaryText(IStringDictionary* dictionary) {
  std::wstring text;
  if (dictionary == nullptr) return text;
  const int32_t count = dictionary->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) text += L';';
    // Keys and values are escaped before the separators are added, so a bare ";" or "=" is always
    // structural: key a=b with value c;d becomes a\=b=c\;d.
    text += EscapeDictionaryText(dictionary->GetKey(i));
    text += L'=';
    text += EscapeDictionaryText(dictionary->GetValue(i));
  }
  return text;
}

HRESULT SetNestedDictionary(IStringDictionary* target, const wchar_t* name, IStringDictionary* nested) {
  if (target == nullptr) return E_INVALIDARG;
  // A null name gives the bare "[StringDictionary]" key.
  const std::wstring key = TypedKey(kNestedDictionaryType, name ? name : L"");
  target->Set(key.c_str(), FormatDictionaryText(nested).c_str());
  return S_OK;
}
