// CStringCollection: the one implementation of IStringCollection, an ordered
// list of wide strings owned by the object. No lock: one user at a time.
#pragma once

#include <deque>
#include <string>

#include "shared/istringcollection.h"

class CStringCollection : public IStringCollection {
 public:
  QK_CLASS(CStringCollection)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  int32_t Add(const wchar_t* text) override;
  HRESULT SetAt(int32_t index, const wchar_t* text) override;
  HRESULT InsertAt(int32_t index, const wchar_t* text) override;
  HRESULT RemoveAt(int32_t index) override;
  void Clear() override;
  int32_t GetCount() override;
  const wchar_t* GetAt(int32_t index) override;
  int32_t Find(const wchar_t* text) override;
  HRESULT Assign(IStringCollection* from) override;
  HRESULT Clone(IStringCollection** out) override;

 private:
  bool InRange(int32_t index) const { return static_cast<uint32_t>(index) < m_items.size(); }

  std::deque<std::wstring> m_items;
};

// A new, empty collection with its single reference. E_INVALIDARG for null.
HRESULT CreateStringCollection(IStringCollection** out);
