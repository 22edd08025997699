// The component model: identities by name and the reference-counted base
// interface every interface of the system derives from.
#pragma once

#include <cstring>
#include <type_traits>

#include "platform/win32/types.h"

// Identity of an interface: its name followed by "!QKIID".
struct QKIID {
  const char* name;
};
// Identity of a class: its name followed by "!QKCLSID".
struct QKCLSID {
  const char* name;
};

// Two identities are equal when they are the same record, hold the same
// pointer, or their strings are equal byte for byte (letter case counts).
inline bool IsEqualQKName(const char* a, const char* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}
inline bool IsEqualQKIID(const QKIID& a, const QKIID& b) { return &a == &b || IsEqualQKName(a.name, b.name); }
inline bool IsEqualQKCLSID(const QKCLSID& a, const QKCLSID& b) {
  return &a == &b || IsEqualQKName(a.name, b.name);
}
inline bool operator==(const QKIID& a, const QKIID& b) { return IsEqualQKIID(a, b); }
inline bool operator!=(const QKIID& a, const QKIID& b) { return !IsEqualQKIID(a, b); }
inline bool operator==(const QKCLSID& a, const QKCLSID& b) { return IsEqualQKCLSID(a, b); }
inline bool operator!=(const QKCLSID& a, const QKCLSID& b) { return !IsEqualQKCLSID(a, b); }

// Inside an interface: `QK_INTERFACE(IFoo)` gives IFoo::Iid(), a
// function-local record holding "IFoo!QKIID".
#define QK_INTERFACE(Name)                     \
  static const QKIID& Iid() {                  \
    static const QKIID id{#Name "!QKIID"};     \
    return id;                                 \
  }

// Inside a class: `QK_CLASS(CFoo)` gives CFoo::Clsid() holding "CFoo!QKCLSID".
#define QK_CLASS(Name)                         \
  static const QKCLSID& Clsid() {              \
    static const QKCLSID id{#Name "!QKCLSID"}; \
    return id;                                 \
  }

// The base of every interface. Slots: QueryInterface, AddRef, Release.
struct IQKUnknown {
  QK_INTERFACE(IQKUnknown)

  // S_OK with *out set (one reference added) for an interface the object
  // implements or IQKUnknown; otherwise E_NOINTERFACE with *out unchanged.
  virtual HRESULT QueryInterface(const QKIID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IQKUnknown() = default;
};

// A class that implements several interfaces names the count operations once
// more in its own scope (left abstract for the pooled layer), so that calls
// through the class are not ambiguous.
#define QK_COUNTED_ACROSS_INTERFACES \
  ULONG AddRef() override = 0;       \
  ULONG Release() override = 0;

// QueryInterface for a class implementing the interfaces `I...` (the first is
// also the one answered for IQKUnknown). A null `out` is refused.
template <class First, class... Rest, class Self>
HRESULT QkQueryInterface(Self* self, const QKIID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  void* found = nullptr;
  if (IsEqualQKIID(iid, IQKUnknown::Iid())) {
    found = static_cast<IQKUnknown*>(static_cast<First*>(self));
  } else {
    auto tryOne = [&](auto* iface) {
      using I = std::remove_pointer_t<decltype(iface)>;
      if (found == nullptr && IsEqualQKIID(iid, I::Iid())) found = static_cast<I*>(self);
    };
    tryOne(static_cast<First*>(nullptr));
    (tryOne(static_cast<Rest*>(nullptr)), ...);
  }
  if (found == nullptr) return E_NOINTERFACE;
  static_cast<First*>(self)->AddRef();
  *out = found;
  return S_OK;
}
