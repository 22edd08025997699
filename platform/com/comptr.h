// A holder of one COM interface reference: released when the holder is reset
// or destroyed, handed out with a reference added.
#pragma once

#include <utility>

#include "platform/com/unknwn.h"

template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  // Takes a reference of its own.
  CComPtr(T* p) : p_(p) {  // NOLINT(google-explicit-constructor)
    if (p_) p_->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.p_) {}
  CComPtr(CComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~CComPtr() { Reset(); }
  CComPtr& operator=(const CComPtr& other) {
    CComPtr copy(other);
    std::swap(p_, copy.p_);
    return *this;
  }
  CComPtr& operator=(CComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller already owns.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out-parameters: releases what is held and gives the slot.
  T** Receive() {
    Reset();
    return &p_;
  }
  // Hands the pointer out with a reference added.
  void CopyTo(T** out) const {
    *out = p_;
    if (p_) p_->AddRef();
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
