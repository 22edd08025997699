/*
 * Turns a parsed language document into look-up tables and translates keys through them. Loading
 * resets the state, collects the aliases, resolves their chains, and only then reads the
 * vocabulary, whose language names pass through those aliases. Translation tries the current
 * language, then the default one, and otherwise hands back the key itself. Since loading also puts
 * the current language back to the user interface's, a language has to be chosen after loading.
 */
#include "tessory/languagepackage.h"

#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "platform/win32/uilanguage.h"
#include "shared/istringdictionary.h"
#include "shared/pooled.h"
#include "shared/qkptr.h"
#include "tessory/hostfilename.h"
#include "tessory/xmlelement.h"

namespace {

// The key language: in a file it marks an entry's key; as the current
// language it makes every translation its key.
constexpr wchar_t kKeyLanguage[] = L"0";

std::wstring Folded(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = platform::FoldAZ(c);
  return out;
}

// The language identifier in decimal, so US English, 0x0409, becomes "1033"; document names and
// aliases are matched against this form.
std::wstring UserInterfaceLanguage() { return std::to_wstring(GetUserDefaultUILanguage()); }

bool Named(IXmlElementX* e, const wchar_t* name) {
  bool yes = false;
  return SUCCEEDED(e->IsName(name, &yes)) && yes;
}

std::wstring ValueOf(IXmlElementX* e) {
  const wchar_t* text = L"";
  return SUCCEEDED(e->GetValue(&text)) && text ? std::wstring(text) : std::wstring();
}

// Calls `visit(child)` for every child of `e` in order (by index: one pass).
template <class F>
void ForEachChild(IXmlElementX* e, F&& visit) {
  int32_t n = 0;
  if (FAILED(e->GetChildCount(&n))) return;
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IXmlElementX> c;
    if (SUCCEEDED(e->GetChild(i, c.Put())) && c) visit(c.Get());
  }
}

// A failed look-up gives a null pointer, which lets callers treat a section that is not there as
// optional.
CQKPtr<IXmlElementX> FirstChild(IXmlElementX* e, const wchar_t* name) {
  CQKPtr<IXmlElementX> c;
  if (FAILED(e->GetChildByName(name, c.Put()))) c = nullptr;
  return c;
}

// Allocates by explicit length, so null characters inside the text survive. The output is written
// only on success, and the receiver frees the string with SysFreeString.
HRESULT NewString(std::wstring_view text, BSTR* out) {
  BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (s == nullptr) return E_OUTOFMEMORY;
  *out = s;
  return S_OK;
}

}  // namespace

CLanguagePackage::CLanguagePackage() : m_default(kKeyLanguage), m_current(UserInterfaceLanguage()) {}

HRESULT CLanguagePackage::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ILanguagePackage>(this, iid, out);
}

HRESULT CLanguagePackage::GetKeyLanguage(BSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  return NewString(kKeyLanguage, out);
}

HRESULT CLanguagePackage::SetFileName(const wchar_t* base) {
  m_base = base ? base : L"";
  return S_OK;
}

HRESULT CLanguagePackage::Reset() {
  m_default = kKeyLanguage;
  m_current = UserInterfaceLanguage();
  m_aliases.clear();
  m_vocabulary.clear();
  return S_OK;
}

HRESULT CLanguagePackage::Load() {
  Reset();
  std::wstring path;
  HRESULT hr = hostfile::FormFileName(m_base, L".language", path);
  if (FAILED(hr)) return hr;
  CQKPtr<IXmlElementX> document;
  hr = CreateXmlElement(document.Put());
  if (FAILED(hr)) return hr;
  hr = document->LoadFromFile(path.c_str(), true);
  if (FAILED(hr)) return hr;
  return LoadDocument(document.Get());
}

HRESULT CLanguagePackage::LoadDocument(IXmlElementX* root) {
  Reset();
  if (root == nullptr) return E_INVALIDARG;
  if (!Named(root, L"LanguagePackage")) return E_UNEXPECTED;
  if (CQKPtr<IXmlElementX> system = FirstChild(root, L"System")) {
    if (CQKPtr<IXmlElementX> language = FirstChild(system.Get(), L"DefaultLang")) m_default = ValueOf(language.Get());
  }
  if (CQKPtr<IXmlElementX> aliases = FirstChild(root, L"LangAliases")) ReadAliases(aliases.Get());
  // Must come before anything calls Resolve: until this has run, each alias still has an empty
  // resolved name, and vocabulary texts would be filed under it.
  ResolveAliases();
  if (CQKPtr<IXmlElementX> vocabulary = FirstChild(root, L"Vocabulary")) ReadVocabulary(vocabulary.Get());
  // The default was stored as the document spells it and may itself be an alias, so it is mapped
  // only now.
  m_default = Resolve(m_default);
  m_current = Resolve(m_current);
  return S_OK;
}

void CLanguagePackage::ReadAliases(IXmlElementX* section) {
  ForEachChild(section, [&](IXmlElementX* lang) {
    if (!Named(lang, L"Lang")) return;
    CQKPtr<IStringDictionary> attributes;
    lang->GetAttributes(attributes.Put());
    const std::wstring language(attributes ? attributes->Get(L"Name") : L"");
    ForEachChild(lang, [&](IXmlElementX* alias) {
      if (!Named(alias, L"Alias")) return;
      const std::wstring text = ValueOf(alias);
      // An alias equal to its own language would form a loop of one name, so it is dropped.
      if (platform::EqualsFoldAZ(text, language)) return;
      // When two languages claim the same alias, the later one in the document replaces the
      // earlier.
      Alias& entry = m_aliases[Folded(text)];
      entry.language = language;
    });
  });
}

// Follows every chain once: the names met on the way share its end. A chain
// that comes back to a name already on it is a loop; its names are left as
// they are given.
void CLanguagePackage::ResolveAliases() {
  enum class State { kOnPath, kDone };
  std::unordered_map<std::wstring, State> state;  // absent: not visited yet
  state.reserve(m_aliases.size());
  std::vector<std::pair<std::wstring, Alias*>> path;
  for (auto& start : m_aliases) {
    if (state.count(start.first) != 0) continue;
    path.clear();
    // With a to b and b to c, the walk from a records a and b, finds no alias c, and gives both
    // the end "c". A later start at b is skipped as already visited.
    std::wstring key = start.first;
    Alias* at = &start.second;
    std::wstring end;
    bool cyclic = false;
    for (;;) {
      state[key] = State::kOnPath;
      path.emplace_back(key, at);
      std::wstring nextKey = Folded(at->language);
      const auto next = m_aliases.find(nextKey);
      if (next == m_aliases.end()) {
        // The end keeps the spelling of the document; only the look-up keys are folded.
        end = at->language;
        break;
      }
      const auto seen = state.find(nextKey);
      if (seen != state.end()) {
        // Meeting a name of this same walk means a loop. With c to a, a to b and b to a, a walk
        // from c marks all three cyclic, including c, which merely leads into the loop.
        if (seen->second == State::kOnPath) {
          cyclic = true;
        } else {
          // The rest of this chain was settled by an earlier walk, so its end and its loop mark
          // are taken over.
          end = next->second.resolved;
          cyclic = next->second.cyclic;
        }
        break;
      }
      key = std::move(nextKey);
      at = &next->second;
    }
    for (auto& [name, alias] : path) {
      alias->resolved = end;
      alias->cyclic = cyclic;
      state[name] = State::kDone;
    }
  }
}

std::wstring CLanguagePackage::Resolve(std::wstring_view name) const {
  const auto it = m_aliases.find(Folded(name));
  // The loop mark is tested before the resolved name is used, since that name is empty for a
  // cyclic alias.
  if (it == m_aliases.end() || it->second.cyclic) return std::wstring(name);
  return it->second.resolved;
}

void CLanguagePackage::ReadVocabulary(IXmlElementX* section) {
  ForEachChild(section, [&](IXmlElementX* entry) {
    if (!Named(entry, L"Entry")) return;
    // Stays empty when no item names the key language, so such entries gather under the empty key.
    // The key may stand anywhere among the items, which is why texts are collected first and
    // stored afterwards.
    std::wstring key;
    Translations texts;
    ForEachChild(entry, [&](IXmlElementX* item) {
      const wchar_t* name = L"";
      if (FAILED(item->GetName(&name))) return;
      const std::wstring language = Resolve(name);
      if (platform::EqualsFoldAZ(language, kKeyLanguage)) {
        key = ValueOf(item);
      } else {
        texts[Folded(language)] = ValueOf(item);
      }
    });
    // Merged language by language: the later entry's texts win.
    Translations& known = m_vocabulary[key];
    // If one entry gives a key texts for 1033 and 2052 and a later one only for 2052, the 1033
    // text remains.
    for (auto& text : texts) known[text.first] = std::move(text.second);
  });
}

HRESULT CLanguagePackage::SetLanguage(const wchar_t* language) {
  // Null and empty both select the user interface language, which goes through the aliases like a
  // given name.
  m_current = Resolve(language != nullptr && *language != L'\0' ? std::wstring(language) : UserInterfaceLanguage());
  return S_OK;
}

HRESULT CLanguagePackage::Translate(const wchar_t* key, BSTR* out) {
  if (key == nullptr || out == nullptr) return E_INVALIDARG;
  std::wstring_view result = key;
  if (m_current != kKeyLanguage) {
    const auto entry = m_vocabulary.find(key);
    if (entry != m_vocabulary.end()) {
      const Translations& texts = entry->second;
      auto text = texts.find(Folded(m_current));
      // The fallback is tried only when the entry exists but lacks the current language. A default
      // of "0" means no fallback, leaving the key as the result.
      if (text == texts.end() && m_default != kKeyLanguage) text = texts.find(Folded(m_default));
      if (text != texts.end()) result = text->second;
    }
  }
  return NewString(result, out);
}

HRESULT CreateLanguagePackage(ILanguagePackage** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CLanguagePackage>().Detach();
  return S_OK;
}
