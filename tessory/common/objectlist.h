// CObjectList: an ordered list of object references.
#pragma once

#include <vector>

#include "shared/istringdictionary.h"
#include "shared/qkptr.h"

class CObjectList : public IObjectList {
 public:
  QK_CLASS(CObjectList)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetCount(int32_t* out) override;
  HRESULT GetAt(int32_t index, const QKIID& iid, void** out) override;
  HRESULT SetAt(int32_t index, IQKUnknown* item) override;
  HRESULT InsertAt(int32_t index, IQKUnknown* item) override;
  HRESULT RemoveAt(int32_t index) override;
  HRESULT Add(IQKUnknown* item) override;
  HRESULT Clear() override;
  HRESULT Clone(IObjectList** out) override;

 private:
  bool InRange(int32_t index) const { return static_cast<uint32_t>(index) < m_items.size(); }

  std::vector<CQKPtr<IQKUnknown>> m_items;
};

// A new, empty list with its single reference (the caller owns it).
// E_INVALIDARG when `out` is null.
HRESULT CreateObjectList(IObjectList** out);
