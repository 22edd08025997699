// Property dictionaries: keys that carry a type word ("[" type "]" name), the
// helpers that set properties, and the parser of the nested dictionary text
// (the inverse of FormatDictionaryText).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/endpoint.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"

// The type word of the text of a string collection.
inline constexpr const wchar_t* kStringCollectionType = L"StringCollection";

// The text between a leading "[" and the first "]" after it; empty when the
// key does not begin with "[" or holds no "]".
std::wstring GetKeyType(std::wstring_view key);
// The text after the first "]" of a key that begins with "[" and holds one;
// otherwise the whole key.
std::wstring GetKeyName(std::wstring_view key);

// "[]" name and "[StringDictionary]" name.
std::wstring MakeValueKey(std::wstring_view name);
std::wstring MakeStringDictionaryKey(std::wstring_view name);

// Set the value key of `name` (null dictionary: E_INVALIDARG).
HRESULT SetStringProperty(IStringDictionary* dictionary, const wchar_t* name, const wchar_t* text);
HRESULT SetBoolProperty(IStringDictionary* dictionary, const wchar_t* name, bool value);
HRESULT SetNumberProperty(IStringDictionary* dictionary, const wchar_t* name, int32_t value);

// `text` with each escaping backslash dropped and the character after it
// kept (a backslash at the very end is kept).
std::wstring UnescapeRange(std::wstring_view text);

// A new dictionary from the nested text: segments cut at every unescaped
// ";" (a ";" or "=" is escaped when an odd number of backslashes precede
// it), empty segments skipped, key up to the first unescaped "=", both
// unescaped and Set in order. Texts longer than kMaxDictionaryText are
// refused with E_INVALIDARG.
constexpr size_t kMaxDictionaryText = 1u << 20;
HRESULT ParseDictionaryText(std::wstring_view text, IStringDictionary** out);

// Mode name ":" dotted address ":" port, without name resolution.
std::wstring EndPointPropertyText(const ModeEndPoint& endPoint);
