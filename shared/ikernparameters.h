// IKernParameters: loads the kernel's tuning values from an enciphered
// parameter file. The values are module-wide; the object holds no state.
#pragma once

#include "shared/qkunknown.h"

struct IKernParameters : IQKUnknown {
  QK_INTERFACE(IKernParameters)

  // Reads, deciphers and parses the file at `path` and applies the values it
  // names. S_OK when both groups were found. E_FAIL when there is no such
  // file, it is empty, larger than 1 MiB, not whole 8-byte blocks, or not a
  // document (nothing changed); E_FAIL too when the "adv_params" or
  // "debug_params" element is missing, after the values before it were
  // applied. E_UNEXPECTED when the utility module cannot be had.
  virtual HRESULT Load(const wchar_t* path) = 0;

 protected:
  ~IKernParameters() = default;
};
