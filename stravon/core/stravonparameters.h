// CStravonParameters: the kernel's creatable parameter loader. It holds
// nothing but its reference count; the values it loads are module-wide.
#pragma once

#include "shared/ikernparameters.h"

class CStravonParameters : public IKernParameters {
 public:
  QK_CLASS(CStravonParameters)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Load(const wchar_t* path) override;
};
