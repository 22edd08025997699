// Reference counting and QueryInterface for the runtime's objects.
#pragma once

#include <atomic>
#include <initializer_list>
#include <new>
#include <utility>

#include "platform/com/unknwn.h"

namespace wmf {

// A count that starts at 1 (the creator's reference).
class CRefCount {
 public:
  ULONG Add() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Drop() { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> refs_{1};
};

// Inside a final class: AddRef and Release over a CRefCount member; the last
// Release deletes the object.
#define WMF_REFCOUNTED                    \
  ULONG AddRef() override { return refs_.Add(); } \
  ULONG Release() override {              \
    const ULONG left = refs_.Drop();      \
    if (left == 0) delete this;           \
    return left;                          \
  }                                       \
  ::wmf::CRefCount refs_;

// One interface an object answers: its identity and the object seen as it.
struct InterfaceEntry {
  const IID* iid;
  IUnknown* view;
};

// QueryInterface over a table of entries; IID_IUnknown gives the first one.
inline HRESULT QueryFromTable(REFIID iid, void** object, std::initializer_list<InterfaceEntry> entries) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IUnknown* found = nullptr;
  if (iid == IID_IUnknown && entries.size() > 0) {
    found = entries.begin()->view;
  } else {
    for (const InterfaceEntry& e : entries) {
      if (*e.iid == iid) {
        found = e.view;
        break;
      }
    }
  }
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();
  *object = found;
  return S_OK;
}

// Creates T with `new (std::nothrow)`; the caller owns the one reference.
template <class T, class... Args>
T* CreateObject(Args&&... args) {
  return new (std::nothrow) T(std::forward<Args>(args)...);
}

}  // namespace wmf
