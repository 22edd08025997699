// CStringDictionaryProvider: the holder of the dictionary that the variables
// of expressions compiled with it read. One provider is shared by all of them.
#pragma once

#include "shared/iexpression.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"

class CStringDictionaryProvider : public IStringDictionaryProvider {
 public:
  QK_CLASS(CStringDictionaryProvider)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT SetDictionary(IStringDictionary* dictionary) override;
  HRESULT GetDictionary(IStringDictionary** out) override;

 private:
  CQKPtr<IStringDictionary> m_dictionary;
};

// A new provider without dictionary.
CQKPtr<IStringDictionaryProvider> NewStringDictionaryProvider();
