// A control's stored properties as its container hands them over: the
// container's property bag (named values, as a page's parameters or a saved
// document give them) and the persistence interface the container calls.
#pragma once

#include "platform/com/oleauto.h"
#include "shared/qkunknown.h"

// The container's bag. Read fills `value` (initialised by the caller) and
// answers E_INVALIDARG when the bag has no such name.
struct IQKPropertyBag {
  virtual HRESULT Read(const wchar_t* name, VARIANT* value) = 0;
  virtual HRESULT Write(const wchar_t* name, const VARIANT* value) = 0;

 protected:
  ~IQKPropertyBag() = default;
};

// What a container asks of a control that keeps properties, on the
// control's own thread (elsewhere: RPC_E_WRONG_THREAD).
struct IQKPersistPropertyBag : IQKUnknown {
  QK_INTERFACE(IQKPersistPropertyBag)

  // A new control without stored data: the defaults.
  virtual HRESULT InitNew() = 0;
  // Reads the properties from `bag`; a missing name keeps its value.
  virtual HRESULT Load(IQKPropertyBag* bag) = 0;
  // Writes every property; `clearDirty` marks the control unmodified.
  virtual HRESULT Save(IQKPropertyBag* bag, BOOL clearDirty) = 0;
  // S_OK when modified since the last save or load, else S_FALSE.
  virtual HRESULT IsDirty() = 0;
};
