/*
 * Builds and takes apart typed property keys, and turns nested dictionary text back into a
 * dictionary. The bool and number setters turn their value into text and go through
 * SetStringProperty, so a value of either kind lands under the same "[]" key form.
 * ParseDictionaryText looks for separators while the text is still escaped and unescapes the
 * pieces afterwards; in the other order an escaped ";" or "=" would look like a real separator.
 */
#include "plexor/propertytext.h"

#include <vector>

#include "stravon/core/debug/debugtext.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/dictionarytext.h"

std::wstring GetKeyType(std::wstring_view key) {
  if (key.empty() || key.front() != L'[') return {};
  const size_t close = key.find(L']', 1);
  if (close == std::wstring_view::npos) return {};
  // For "[StringDictionary]Peers" the "]" is at 17, so 16 characters from index 1 are taken.
  // "[]Entry" gives an empty type, just like a key without brackets.
  return std::wstring(key.substr(1, close - 1));
}

std::wstring GetKeyName(std::wstring_view key) {
  if (!key.empty() && key.front() == L'[') {
    const size_t close = key.find(L']', 1);
    if (close != std::wstring_view::npos) return std::wstring(key.substr(close + 1));
  }
  return std::wstring(key);
}

std::wstring MakeValueKey(std::wstring_view name) { return TypedKey(L"", name); }

std::wstring MakeStringDictionaryKey(std::wstring_view name) { return TypedKey(kNestedDictionaryType, name); }

HRESULT SetStringProperty(IStringDictionary* dictionary, const wchar_t* name, const wchar_t* text) {
  if (dictionary == nullptr) return E_INVALIDARG;
  dictionary->Set(MakeValueKey(name ? name : L"").c_str(), text ? text : L"");
  return S_OK;
}

HRESULT SetBoolProperty(IStringDictionary* dictionary, const wchar_t* name, bool value) {
  return SetStringProperty(dictionary, name, value ? L"true" : L"false");
}

HRESULT SetNumberProperty(IStringDictionary* dictionary, const wchar_t* name, int32_t value) {
  return SetStringProperty(dictionary, name, debugtext::NumberText(value).c_str());
}

std::wstring UnescapeRange(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Skipping the backslash and copying what follows in one step turns two backslashes into one,
    // without the second escaping anything.
    if (text[i] == L'\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

namespace {

// Positions of the unescaped occurrences of `mark` in `text` (one pass that
// counts the backslashes before each character).
std::vector<size_t> UnescapedPositions(std::wstring_view text, wchar_t mark) {
  std::vector<size_t> found;
  size_t slashes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == mark && slashes % 2 == 0) found.push_back(i);
    // Any other character resets the run, so only backslashes directly before the mark count:
    // after one the mark is text, after two it separates.
    slashes = c == L'\\' ? slashes + 1 : 0;
  }
  return found;
}

// The first unescaped "=" of a segment, or npos.
size_t FirstUnescapedEquals(std::wstring_view segment) {
  size_t slashes = 0;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == L'=' && slashes % 2 == 0) return i;
    slashes = segment[i] == L'\\' ? slashes + 1 : 0;
  }
  return std::wstring_view::npos;
}

}  // namespace

HRESULT ParseDictionaryText(std::wstring_view text, IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (text.size() > kMaxDictionaryText) return E_INVALIDARG;
  CQKPtr<IStringDictionary> dictionary;
  HRESULT hr = CreateStringDictionary(dictionary.Put());
  if (FAILED(hr)) return hr;
  std::vector<size_t> cuts = UnescapedPositions(text, L';');
  // The end of the text acts as a last cut, so the final segment needs no code of its own:
  // "a=1;b=2" has cuts 3 and 7. Empty text gives one empty segment and thus an empty dictionary.
  cuts.push_back(text.size());
  size_t begin = 0;
  for (const size_t end : cuts) {
    const std::wstring_view segment = text.substr(begin, end - begin);
    begin = end + 1;
    if (segment.empty()) continue;
    const size_t eq = FirstUnescapedEquals(segment);
    // Without an "=" eq is npos, so the whole segment becomes the key and its value is empty.
    const std::wstring key = UnescapeRange(segment.substr(0, eq));
    const std::wstring value =
        eq == std::wstring_view::npos ? std::wstring() : UnescapeRange(segment.substr(eq + 1));
    dictionary->Set(key.c_str(), value.c_str());
  }
  *out = dictionary.Detach();
  return S_OK;
}

std::wstring EndPointPropertyText(const ModeEndPoint& endPoint) {
  return debugtext::ModeEndPointToText(endPoint, false);
}
