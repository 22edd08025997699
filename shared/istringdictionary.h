// IStringDictionary and IObjectList: the two containers nearly every
// interface uses to pass data.
#pragma once

#include "shared/qkunknown.h"

// An ordered list of unique (key, value) wide-string pairs. Keys are trimmed
// and compared folding A-Z only. Index arguments are unsigned in effect: a
// negative index is out of range. Returned strings point into the dictionary
// and stay valid until it next changes; "" when there is nothing, never null.
struct IStringDictionary : IQKUnknown {
  QK_INTERFACE(IStringDictionary)

  virtual HRESULT Insert(const wchar_t* key, const wchar_t* value) = 0;
  virtual void Set(const wchar_t* key, const wchar_t* value) = 0;
  virtual void Remove(const wchar_t* key) = 0;
  virtual void Clear() = 0;
  virtual bool Exists(const wchar_t* key) = 0;
  virtual const wchar_t* Get(const wchar_t* key) = 0;
  virtual int32_t GetCount() = 0;
  virtual const wchar_t* GetKey(int32_t index) = 0;
  virtual const wchar_t* GetValue(int32_t index) = 0;
  virtual HRESULT SetValue(int32_t index, const wchar_t* value) = 0;
  virtual HRESULT RemoveAt(int32_t index) = 0;
  virtual HRESULT Assign(IStringDictionary* from) = 0;
  virtual HRESULT Clone(IStringDictionary** out) = 0;
  virtual HRESULT Merge(IStringDictionary* from) = 0;

 protected:
  ~IStringDictionary() = default;
};

// An ordered list of object references; each non-null entry holds one
// reference. Null entries are allowed and counted.
struct IObjectList : IQKUnknown {
  QK_INTERFACE(IObjectList)

  virtual HRESULT GetCount(int32_t* out) = 0;
  virtual HRESULT GetAt(int32_t index, const QKIID& iid, void** out) = 0;
  virtual HRESULT SetAt(int32_t index, IQKUnknown* item) = 0;
  virtual HRESULT InsertAt(int32_t index, IQKUnknown* item) = 0;
  virtual HRESULT RemoveAt(int32_t index) = 0;
  virtual HRESULT Add(IQKUnknown* item) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT Clone(IObjectList** out) = 0;

 protected:
  ~IObjectList() = default;
};
