/*
 * Applies the entries of configuration sections to a settings list, and writes settings back as
 * their difference from the defaults. Reading walks the matching sections in order, each entry
 * acting on the list as the earlier ones left it. Writing first strips the old entries from the
 * main sections, then appends the new ones to the last of them. Both directions go through the
 * same small helpers, which turn a failed name query, count or fetch into no match, zero or null.
 */
#include "tessory/configdocument.h"

#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "shared/istringdictionary.h"
#include "shared/ixmlelementx.h"
#include "shared/qkptr.h"
#include "tessory/xmlelement.h"

namespace configdoc {

namespace {

constexpr wchar_t kRoot[] = L"configuration";
constexpr wchar_t kAdd[] = L"add";
constexpr wchar_t kRemove[] = L"remove";
constexpr wchar_t kClear[] = L"clear";
constexpr wchar_t kKey[] = L"key";
constexpr wchar_t kValue[] = L"value";

bool Named(IXmlElementX* e, const wchar_t* name) {
  bool yes = false;
  return SUCCEEDED(e->IsName(name, &yes)) && yes;
}

int32_t ChildCount(IXmlElementX* e) {
  int32_t n = 0;
  return SUCCEEDED(e->GetChildCount(&n)) && n > 0 ? n : 0;
}

CQKPtr<IXmlElementX> Child(IXmlElementX* e, int32_t i) {
  CQKPtr<IXmlElementX> c;
  if (FAILED(e->GetChild(i, c.Put()))) c = nullptr;
  return c;
}

// An attribute from an element's dictionary; a missing one is empty.
const wchar_t* Attribute(IStringDictionary* attributes, const wchar_t* name) {
  return attributes ? attributes->Get(name) : L"";
}

// Order decides the result: add a, clear, add b leaves only b. A clear also drops what the list
// held before this section, including entries from earlier sections.
void ApplySection(IXmlElementX* section, CSettingsList& to) {
  const int32_t n = ChildCount(section);
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IXmlElementX> item = Child(section, i);
    if (!item) continue;
    if (Named(item.Get(), kClear)) {
      to.Clear();
      continue;
    }
    const bool add = Named(item.Get(), kAdd);
    if (!add && !Named(item.Get(), kRemove)) continue;
    CQKPtr<IStringDictionary> attributes;
    item->GetAttributes(attributes.Put());
    const wchar_t* key = Attribute(attributes.Get(), kKey);
    if (add) {
      to.Set(key, Attribute(attributes.Get(), kValue));
    } else {
      to.Remove(key);
    }
  }
}

bool IsEntry(IXmlElementX* e) { return Named(e, kAdd) || Named(e, kRemove) || Named(e, kClear); }

// Takes every "add", "remove" and "clear" child out of `section`, keeping
// its name, text, attributes and other children as they were. The children
// are rebuilt in one pass, not removed one by one.
HRESULT TakeOutEntries(IXmlElementX* section) {
  const int32_t n = ChildCount(section);
  // These references keep the children alive once Clear has let go of them.
  std::vector<CQKPtr<IXmlElementX>> kept;
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IXmlElementX> c = Child(section, i);
    if (c && IsEntry(c.Get())) {
      any = true;
    } else {
      kept.push_back(std::move(c));
    }
  }
  // With nothing to take out, the section is left untouched and not rebuilt.
  if (!any) return S_OK;
  const wchar_t* text = L"";
  HRESULT hr = section->GetName(&text);
  if (FAILED(hr)) return hr;
  // Name and value are copied because the returned pointers need not survive the Clear below.
  const std::wstring name(text);
  section->GetValue(&text);
  const std::wstring value(text ? text : L"");
  CQKPtr<IStringDictionary> attributes;
  section->GetAttributes(attributes.Put());
  CQKPtr<IStringDictionary> savedAttributes;
  // A clone is needed because the fetched dictionary is the element's own: Clear may empty it, and
  // Assign later refills that same one.
  if (attributes) attributes->Clone(savedAttributes.Put());
  section->Clear();
  section->SetName(name.c_str());
  section->SetValue(value.c_str());
  if (attributes && savedAttributes) attributes->Assign(savedAttributes.Get());
  for (CQKPtr<IXmlElementX>& c : kept) {
    if (!c) continue;
    hr = section->AppendChild(c.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A null value writes the key alone, as a remove entry needs. The attributes are set straight in
// the element's dictionary, so no call has to store them back.
HRESULT AppendEntry(IXmlElementX* section, const wchar_t* name, const std::wstring& key, const std::wstring* value) {
  CQKPtr<IXmlElementX> e;
  HRESULT hr = CreateXmlElement(e.Put());
  if (FAILED(hr)) return hr;
  e->SetName(name);
  CQKPtr<IStringDictionary> attributes;
  e->GetAttributes(attributes.Put());
  attributes->Set(kKey, key.c_str());
  if (value) attributes->Set(kValue, value->c_str());
  return section->AppendChild(e.Get());
}

}  // namespace

// On success the caller owns the reference in out; on failure out is not written.
HRESULT NewDocument(IXmlElementX** out) {
  CQKPtr<IXmlElementX> root;
  const HRESULT hr = CreateXmlElement(root.Put());
  if (FAILED(hr)) return hr;
  root->SetName(kRoot);
  *out = root.Detach();
  return S_OK;
}

// A failed name query also ends as E_UNEXPECTED, since Named reports it as no match.
HRESULT CheckRoot(IXmlElementX* root) { return Named(root, kRoot) ? S_OK : E_UNEXPECTED; }

void ApplySections(IXmlElementX* root, std::wstring_view section, CSettingsList& to) {
  // A string_view need not end in a null, which IsName expects, so the name is copied once before
  // the walk.
  const std::wstring name(section);
  const int32_t n = ChildCount(root);
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IXmlElementX> c = Child(root, i);
    if (c && Named(c.Get(), name.c_str())) ApplySection(c.Get(), to);
  }
}

// With defaults a=1, b=2, c=3 and settings a=1, b=5, d=4, this writes add b=5, add d=4 and remove
// c; a matches its default and is left out.
HRESULT WriteChanges(IXmlElementX* root, IStringDictionary* defaults, IStringDictionary* settings) {
  CSettingsList base;
  base.AssignFrom(defaults);
  CSettingsList current;
  current.AssignFrom(settings);

  CQKPtr<IXmlElementX> target;
  const int32_t n = ChildCount(root);
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IXmlElementX> c = Child(root, i);
    if (!c || !Named(c.Get(), kAppSettings)) continue;
    // Earlier main sections are stripped too, or their old entries would still be applied on the
    // next read.
    const HRESULT hr = TakeOutEntries(c.Get());
    if (FAILED(hr)) return hr;
    target = std::move(c);
  }
  // The new section joins the root while still empty; target refers to the same element, so
  // entries appended later show up in the document.
  if (!target) {
    HRESULT hr = CreateXmlElement(target.Put());
    if (FAILED(hr)) return hr;
    target->SetName(kAppSettings);
    hr = root->AppendChild(target.Get());
    if (FAILED(hr)) return hr;
  }

  HRESULT hr = S_OK;
  current.ForEach([&](const std::wstring& key, const std::wstring& value) {
    // The callback cannot end the walk, so after a failure the remaining calls do nothing and the
    // first error is kept.
    if (FAILED(hr)) return;
    // Only a value equal to its default (letter case counting) is left out.
    const std::wstring* byDefault = base.Find(key);
    // A key without a default is written whatever its value.
    if (byDefault != nullptr && value == *byDefault) return;
    hr = AppendEntry(target.Get(), kAdd, key, &value);
  });
  if (FAILED(hr)) return hr;
  base.ForEach([&](const std::wstring& key, const std::wstring&) {
    // Merely omitting the key would leave it in a list that already holds the defaults; the remove
    // entry takes it out when the section is applied.
    if (FAILED(hr) || current.Find(key) != nullptr) return;
    hr = AppendEntry(target.Get(), kRemove, key, nullptr);
  });
  return hr;
}

}  // namespace configdoc
