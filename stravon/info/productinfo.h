// CProductInfo: one product record of the universal information, filled by
// its reader through the setters below.
#pragma once

#include "shared/iinformation.h"
#include "shared/qkptr.h"

class CProductInfo : public IProductInfo {
 public:
  QK_CLASS(CProductInfo)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetValue1(uint32_t* out) override;
  HRESULT GetValue2(uint32_t* out) override;
  HRESULT GetDictionary1(IStringDictionary** out) override;
  HRESULT GetDictionary2(IStringDictionary** out) override;

  void SetValue1(uint32_t v) { m_value1 = v; }
  void SetValue2(uint32_t v) { m_value2 = v; }
  // Keeps the dictionary itself (a reference held; null clears).
  void SetDictionary1(IStringDictionary* d) { m_dictionary1 = CQKPtr<IStringDictionary>(d); }
  void SetDictionary2(IStringDictionary* d) { m_dictionary2 = CQKPtr<IStringDictionary>(d); }

 private:
  uint32_t m_value1 = 0;
  uint32_t m_value2 = 0;
  CQKPtr<IStringDictionary> m_dictionary1;
  CQKPtr<IStringDictionary> m_dictionary2;
};

// A new product with the given values (one reference, the caller's); the
// dictionaries are kept, not copied.
HRESULT CreateProductInfo(uint32_t value1, uint32_t value2, IStringDictionary* dictionary1,
                          IStringDictionary* dictionary2, IProductInfo** out);
