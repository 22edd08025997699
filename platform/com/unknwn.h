// The base interface of COM objects: QueryInterface by interface identity
// (a GUID), AddRef and Release. Objects of the system runtimes the platform
// layer stands in for (streams, media reader and writer) derive from it.
#pragma once

#include "platform/com/wtypes.h"

// 00000000-0000-0000-C000-000000000046
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  // S_OK with *object set (one reference added) for an interface the object
  // implements; otherwise E_NOINTERFACE and *object null.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
