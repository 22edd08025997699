// What a test asks the stand-in kernel module about itself, through its
// CreateInstance with class "CFakeKernelProbe!QKCLSID".
#pragma once

#include "shared/qkunknown.h"

struct IFakeKernelProbe : IQKUnknown {
  QK_INTERFACE(IFakeKernelProbe)

  virtual int Initializes() = 0;
  virtual int Terminates() = 0;
  virtual int GlobalsMade() = 0;
  virtual int PlayChannelsMade() = 0;

 protected:
  ~IFakeKernelProbe() = default;
};
