/*
 * Holds one counted reference to a dictionary, which can be replaced or removed while expressions
 * keep pointing to the provider.
 */
#include "tessory/expr/provider.h"

#include "shared/pooled.h"

HRESULT CStringDictionaryProvider::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStringDictionaryProvider>(this, iid, out);
}

HRESULT CStringDictionaryProvider::SetDictionary(IStringDictionary* dictionary) {
  // The old one is released after the new one is in place.
  CQKPtr<IStringDictionary> old(std::move(m_dictionary));
  m_dictionary = CQKPtr<IStringDictionary>(dictionary);
  return S_OK;
}

// Succeeds with null when no dictionary is set; otherwise the caller receives a reference of its
// own to release.
HRESULT CStringDictionaryProvider::GetDictionary(IStringDictionary** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CQKPtr<IStringDictionary>(m_dictionary).Detach();
  return S_OK;
}

CQKPtr<IStringDictionaryProvider> NewStringDictionaryProvider() {
  return CreatePooled<CStringDictionaryProvider>();
}
