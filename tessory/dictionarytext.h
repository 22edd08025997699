// Typed keys of property dictionaries and the text form of a nested
// dictionary: its entries in order as key=value joined by ";", with every
// ";", "=" and "\" inside a key or value preceded by a backslash.
#pragma once

#include <string>
#include <string_view>

#include "shared/istringdictionary.h"

// The type word of a nested dictionary.
inline constexpr const wchar_t* kNestedDictionaryType = L"StringDictionary";

// "[" type "]" name.
std::wstring TypedKey(std::wstring_view type, std::wstring_view name);

// `text` with ";", "=" and "\" each preceded by a backslash.
std::wstring EscapeDictionaryText(std::wstring_view text);

// The text form of `dictionary`; the empty text for none or no entries.
std::wstring FormatDictionaryText(IStringDictionary* dictionary);

// Sets "[StringDictionary]" + name in `target` to the text of `nested`
// (a null `nested` gives the empty text). E_INVALIDARG for a null target.
HRESULT SetNestedDictionary(IStringDictionary* target, const wchar_t* name, IStringDictionary* nested);
