// CAtomyBase: what every atom shares. Each operation of IAtomy answers
// E_UNEXPECTED here; an atom class overrides those that apply to it.
#pragma once

#include "shared/iexpression.h"

class CAtomyBase : public IAtomy {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT GetKind(int32_t* out) override;
  HRESULT GetOperatorCode(int32_t* out) override;
  HRESULT GetOperandCount(int32_t* out) override;
  HRESULT GetValueType(int32_t* out) override;
  HRESULT GetValue(void* out) override;
  HRESULT GetOperandTypes(int32_t* types) override;
  HRESULT GetResultType(int32_t* out) override;
  HRESULT Reduce(IAtomy** operands, IAtomy** result) override;

 protected:
  ~CAtomyBase() = default;
};

// Writes `value` to `out`; E_INVALIDARG when `out` is null.
template <class T>
HRESULT PutOut(T* out, T value) {
  if (out == nullptr) return E_INVALIDARG;
  *out = value;
  return S_OK;
}
