// CStringDictionary: ordered unique (key, value) pairs of wide strings.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "shared/istringdictionary.h"

class CStringDictionary : public IStringDictionary {
 public:
  QK_CLASS(CStringDictionary)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT Insert(const wchar_t* key, const wchar_t* value) override;
  void Set(const wchar_t* key, const wchar_t* value) override;
  void Remove(const wchar_t* key) override;
  void Clear() override;
  bool Exists(const wchar_t* key) override;
  const wchar_t* Get(const wchar_t* key) override;
  int32_t GetCount() override;
  const wchar_t* GetKey(int32_t index) override;
  const wchar_t* GetValue(int32_t index) override;
  HRESULT SetValue(int32_t index, const wchar_t* value) override;
  HRESULT RemoveAt(int32_t index) override;
  HRESULT Assign(IStringDictionary* from) override;
  HRESULT Clone(IStringDictionary** out) override;
  HRESULT Merge(IStringDictionary* from) override;

 private:
  using Pair = std::pair<std::wstring, std::wstring>;

  // Index of the first pair whose key equals `key` (already trimmed), or -1.
  long Find(std::wstring_view key) const;
  bool InRange(int32_t index) const { return static_cast<uint32_t>(index) < m_pairs.size(); }

  std::vector<Pair> m_pairs;
};

// A new, empty dictionary with its single reference (the caller owns it).
// E_INVALIDARG when `out` is null.
HRESULT CreateStringDictionary(IStringDictionary** out);
