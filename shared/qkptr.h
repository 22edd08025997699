// Smart pointer holding one reference of a component-model interface.
#pragma once

#include <utility>

#include "shared/qkunknown.h"

template <class T>
class CQKPtr {
 public:
  CQKPtr() = default;
  CQKPtr(std::nullptr_t) {}
  // Takes a new reference on `p`.
  explicit CQKPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  CQKPtr(const CQKPtr& o) : CQKPtr(o.m_p) {}
  CQKPtr(CQKPtr&& o) noexcept : m_p(o.Detach()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CQKPtr(CQKPtr<U>&& o) noexcept : m_p(o.Detach()) {}
  ~CQKPtr() { Reset(); }

  CQKPtr& operator=(const CQKPtr& o) {
    CQKPtr(o).Swap(*this);
    return *this;
  }
  CQKPtr& operator=(CQKPtr&& o) noexcept {
    CQKPtr(std::move(o)).Swap(*this);
    return *this;
  }
  CQKPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adopts a reference the caller already owns.
  static CQKPtr Adopt(T* p) {
    CQKPtr r;
    r.m_p = p;
    return r;
  }
  // Hands the reference out; the pointer becomes null.
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  void Swap(CQKPtr& o) noexcept { std::swap(m_p, o.m_p); }

  // For out-parameters: drops the current reference, returns the slot.
  T** Put() {
    Reset();
    return &m_p;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // Queries `iid`-typed interface U from the held object.
  template <class U>
  CQKPtr<U> Query() const {
    CQKPtr<U> r;
    if (m_p) m_p->QueryInterface(U::Iid(), r.PutVoid());
    return r;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
