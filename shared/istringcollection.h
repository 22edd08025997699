// IStringCollection: an ordered list of wide strings.
#pragma once

#include <cstdint>

#include "shared/qkunknown.h"

// Index arguments are unsigned in effect: a negative index is out of range. A
// null text counts as the empty text. Returned strings point into the
// collection and stay valid until it next changes; "" when there is nothing.
struct IStringCollection : IQKUnknown {
  QK_INTERFACE(IStringCollection)

  // Appends; the new entry's index.
  virtual int32_t Add(const wchar_t* text) = 0;
  // E_INVALIDARG when index is not below the count.
  virtual HRESULT SetAt(int32_t index, const wchar_t* text) = 0;
  // Inserts before the entry at index; E_INVALIDARG when index is not below
  // the count (it never appends).
  virtual HRESULT InsertAt(int32_t index, const wchar_t* text) = 0;
  virtual HRESULT RemoveAt(int32_t index) = 0;
  virtual void Clear() = 0;
  virtual int32_t GetCount() = 0;
  virtual const wchar_t* GetAt(int32_t index) = 0;
  // Index of the first entry equal code unit by code unit, or -1.
  virtual int32_t Find(const wchar_t* text) = 0;
  // Empties this collection, then copies every entry of `from` in order;
  // S_FALSE for a null `from`.
  virtual HRESULT Assign(IStringCollection* from) = 0;
  virtual HRESULT Clone(IStringCollection** out) = 0;

 protected:
  ~IStringCollection() = default;
};
