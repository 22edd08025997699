// A counted test object whose references the tests can read, with a second
// interface it does not implement to ask for.
#pragma once

#include <atomic>

#include "shared/qkunknown.h"

struct IProbeOther : IQKUnknown {
  QK_INTERFACE(IProbeOther)

 protected:
  ~IProbeOther() = default;
};

class CProbe final : public IQKUnknown {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (!IsEqualQKIID(iid, IQKUnknown::Iid())) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IQKUnknown*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++m_count; }
  // The probe lives on the test's stack: the count only tells how many
  // references others hold, it never frees the object.
  ULONG Release() override { return --m_count; }
  ULONG Count() const { return m_count; }

 private:
  std::atomic<ULONG> m_count{0};
};
