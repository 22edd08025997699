/*
 * Builds product records from two numbers and two dictionaries and gives read access to them.
 * CreateProductInfo fills a new object completely before the caller sees it, and the getters then
 * copy the numbers or add a reference to a dictionary. That reference is the caller's to release.
 */
#include "stravon/info/productinfo.h"

#include "shared/pooled.h"

HRESULT CProductInfo::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IProductInfo>(this, iid, out);
}

HRESULT CProductInfo::GetValue1(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_value1;
  return S_OK;
}

HRESULT CProductInfo::GetValue2(uint32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = m_value2;
  return S_OK;
}

HRESULT CProductInfo::GetDictionary1(IStringDictionary** out) {
  if (out == nullptr) return E_POINTER;
  *out = CQKPtr<IStringDictionary>(m_dictionary1).Detach();
  return S_OK;
}

HRESULT CProductInfo::GetDictionary2(IStringDictionary** out) {
  if (out == nullptr) return E_POINTER;
  *out = CQKPtr<IStringDictionary>(m_dictionary2).Detach();
  return S_OK;
}

HRESULT CreateProductInfo(uint32_t value1, uint32_t value2, IStringDictionary* dictionary1,
                          IStringDictionary* dictionary2, IProductInfo** out) {
  if (out == nullptr) return E_POINTER;
  // The concrete type is kept until the end because the setters are declared on CProductInfo. They
  // return nothing, so no step needs a check.
  CQKPtr<CProductInfo> product = CreatePooled<CProductInfo>();
  product->SetValue1(value1);
  product->SetValue2(value2);
  product->SetDictionary1(dictionary1);
  product->SetDictionary2(dictionary2);
  *out = product.Detach();
  return S_OK;
}
