// ITickSink: what the transport's I/O worker 0 calls once per period
// (IConnecter::SetTickSink); the thread body is the system's one.
#pragma once

#include "shared/qkunknown.h"

struct ITickSink : IQKUnknown {
  QK_INTERFACE(ITickSink)

  virtual HRESULT OnTick() = 0;

 protected:
  ~ITickSink() = default;
};
