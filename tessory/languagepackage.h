// CLanguagePackage: translations of interface texts from a ".language" file.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "shared/ilanguagepackage.h"
#include "shared/ixmlelementx.h"

class CLanguagePackage : public ILanguagePackage {
 public:
  QK_CLASS(CLanguagePackage)

  CLanguagePackage();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetKeyLanguage(BSTR* out) override;
  HRESULT SetFileName(const wchar_t* base) override;
  HRESULT Load() override;
  HRESULT Reset() override;
  HRESULT SetLanguage(const wchar_t* language) override;
  HRESULT Translate(const wchar_t* key, BSTR* out) override;

  // Resets, then reads a parsed document as Load reads the file's.
  // E_UNEXPECTED when its root is not "LanguagePackage" (left reset).
  HRESULT LoadDocument(IXmlElementX* root);

  // The language Translate uses, and the fallback one.
  const std::wstring& CurrentLanguage() const { return m_current; }
  const std::wstring& DefaultLanguage() const { return m_default; }

 private:
  // Language names and aliases compare folding A-Z only: maps are keyed by
  // the folded text.
  using Translations = std::unordered_map<std::wstring, std::wstring>;
  struct Alias {
    std::wstring language;  // as the file names it
    std::wstring resolved;  // the end of the alias chain
    bool cyclic = false;    // the chain runs into a loop and is not followed
  };

  void ReadAliases(IXmlElementX* section);
  // Resolves every alias chain once, so resolving a name is one look-up.
  void ResolveAliases();
  std::wstring Resolve(std::wstring_view name) const;
  void ReadVocabulary(IXmlElementX* section);

  std::wstring m_base;
  std::wstring m_default;
  std::wstring m_current;
  std::unordered_map<std::wstring, Alias> m_aliases;
  // Entries by key (compared exactly), each with its texts by language.
  std::unordered_map<std::wstring, Translations> m_vocabulary;
};

// A new language package, not loaded, with its single reference (the caller
// owns it). E_INVALIDARG when `out` is null.
HRESULT CreateLanguagePackage(ILanguagePackage** out);
