// IStringDictionaryXlst: turns an input string dictionary into one of the
// named output dictionaries of a rule file.
#pragma once

#include "shared/qkunknown.h"

struct IStringDictionary;

struct IStringDictionaryXlst : IQKUnknown {
  QK_INTERFACE(IStringDictionaryXlst)

  // The base path of the rule file (null is the empty text); it takes effect
  // at the next Load. The file is the base path followed by ".strdictxlst";
  // with an empty base path, the host executable's path followed by it.
  virtual HRESULT SetPath(const wchar_t* path) = 0;
  // Replaces the rules with those of the file. On a failure the rules read
  // completely before it stay loaded.
  virtual HRESULT Load() = 0;
  // Drops all rules.
  virtual HRESULT Clear() = 0;
  // The output named `outputId` (A-Z folded) built from `input`, with its
  // single reference. The input is not changed.
  virtual HRESULT Transform(const wchar_t* outputId, IStringDictionary* input, IStringDictionary** output) = 0;

 protected:
  ~IStringDictionaryXlst() = default;
};
