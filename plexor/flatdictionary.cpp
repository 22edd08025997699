/*
 * Turns a property dictionary with nested dictionaries into one flat dictionary.
 * MakeFlatProperties creates the target and a writer, and FlattenDictionary walks the entries,
 * calling itself for each nested dictionary between a Push and a Pop, so the writer's top prefix
 * is the path of the entry at hand. A failure ends the walk; the new dictionary is then dropped
 * and the caller's pointer stays null.
 */
#include "plexor/flatdictionary.h"

#include <utility>

#include "plexor/propertytext.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/dictionarytext.h"

CFlatDictionaryWriter::CFlatDictionaryWriter(IStringDictionary* target, std::wstring pathSeparator,
                                             std::wstring collectionSeparator)
    : m_target(target),
      m_pathSeparator(std::move(pathSeparator)),
      m_collectionSeparator(std::move(collectionSeparator)),
      m_prefixes(1) {}

void CFlatDictionaryWriter::Push(const std::wstring& name) { m_prefixes.push_back(Prefix() + name + m_pathSeparator); }

// The empty bottom prefix is kept, since Prefix reads the last element and Depth subtracts one
// from the size.
void CFlatDictionaryWriter::Pop() {
  if (m_prefixes.size() > 1) m_prefixes.pop_back();
}

namespace {

// The entries of a collection text (split at unescaped ",", unescaped)
// joined by the writer's collection separator.
std::wstring CollectionText(const std::wstring& text, const std::wstring& separator) {
  std::wstring out, entry;
  // A flag rather than a test for empty output, so an empty first entry still counts: ",a" joined
  // with ", " gives ", a".
  bool first = true;
  auto flush = [&] {
    if (!first) out += separator;
    out += entry;
    entry.clear();
    first = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // An escaped character is taken as it is, so "a\,b,c" gives the entries "a,b" and "c". A lone
    // backslash at the end is kept.
    if (text[i] == L'\\' && i + 1 < text.size()) {
      entry += text[++i];
    } else if (text[i] == L',') {
      flush();
    } else {
      entry += text[i];
    }
  }
  // The last entry has no comma after it; an empty text has no entries at all.
  if (!text.empty()) flush();
  return out;
}

}  // namespace

HRESULT FlattenDictionary(IStringDictionary* dictionary, CFlatDictionaryWriter& writer) {
  if (dictionary == nullptr) return S_FALSE;
  if (writer.Target() == nullptr) return E_INVALIDARG;
  const int32_t count = dictionary->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const std::wstring key = dictionary->GetKey(i);
    const std::wstring value = dictionary->GetValue(i);
    const std::wstring type = GetKeyType(key);
    const std::wstring name = GetKeyName(key);
    if (type == kNestedDictionaryType) {
      // Checked before parsing, which also bounds the recursion.
      if (writer.Depth() >= CFlatDictionaryWriter::kMaxDepth) return E_INVALIDARG;
      CQKPtr<IStringDictionary> nested;
      HRESULT hr = ParseDictionaryText(value, nested.Put());
      if (FAILED(hr)) return hr;
      writer.Push(name);
      hr = FlattenDictionary(nested.Get(), writer);
      // Popped before the result is checked, so the prefixes stay balanced on failure too.
      writer.Pop();
      if (FAILED(hr)) return hr;
      continue;
    }
    const std::wstring flatValue =
        type == kStringCollectionType ? CollectionText(value, writer.CollectionSeparator()) : value;
    const HRESULT hr = writer.Target()->Insert((writer.Prefix() + name).c_str(), flatValue.c_str());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT MakeFlatProperties(IStringDictionary* properties, IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  CQKPtr<IStringDictionary> target;
  HRESULT hr = CreateStringDictionary(target.Put());
  if (FAILED(hr)) return hr;
  CFlatDictionaryWriter writer(target.Get(), L"/", L", ");
  // Null properties give S_FALSE, which is no failure, so the caller gets an empty dictionary and
  // S_OK.
  hr = FlattenDictionary(properties, writer);
  if (FAILED(hr)) return hr;
  *out = target.Detach();
  return S_OK;
}
