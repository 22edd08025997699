// ILanguagePackage: translations of user-interface texts from a vocabulary
// file named by a base path with ".language" appended.
//
// The file is an XML document with a declaration and the root element
// "LanguagePackage": an optional "System" with a "DefaultLang" child (the
// default language), optional "LangAliases" with "Lang" children (attribute
// "Name", "Alias" children holding aliases of that language) and an optional
// "Vocabulary" with "Entry" children, whose child elements are named by
// language and hold that language's text; the child named "0" holds the
// entry's key. Languages are decimal Windows language ids or their aliases.
#pragma once

#include "platform/com/bstr.h"
#include "shared/qkunknown.h"

struct ILanguagePackage : IQKUnknown {
  QK_INTERFACE(ILanguagePackage)

  // A new string "0": the key language, under which every translation is
  // its key.
  virtual HRESULT GetKeyLanguage(BSTR* out) = 0;
  // Stores the base path; null counts as "". Without a base path the file
  // sits beside the host program: its full file name (at most 260
  // characters) with ".language" appended after its own extension.
  virtual HRESULT SetFileName(const wchar_t* base) = 0;
  // Resets, then reads the file. E_FAIL when no file name can be formed or
  // the file cannot be read or parsed (or lacks its declaration),
  // E_UNEXPECTED when the root is not "LanguagePackage"; after a failure the
  // package is left reset.
  virtual HRESULT Load() = 0;
  // Default language "0", current language the user's interface language,
  // no aliases and no vocabulary; the base path stays.
  virtual HRESULT Reset() = 0;
  // Selects `language` (resolved through the aliases), or the user's
  // interface language when it is null or empty.
  virtual HRESULT SetLanguage(const wchar_t* language) = 0;
  // A new string with the text of `key` in the current language, else in the
  // default language, else the key itself. The caller frees it with
  // SysFreeString.
  virtual HRESULT Translate(const wchar_t* key, BSTR* out) = 0;

 protected:
  ~ILanguagePackage() = default;
};
