// IHeartbeator: the UDP heartbeat of one play channel, as its owner sees it.
#pragma once

#include "shared/qkunknown.h"

struct IHeartbeator : IQKUnknown {
  QK_INTERFACE(IHeartbeator)

  // Leaves the thread body, closes the socket and lets the owner go; S_OK.
  virtual HRESULT Stop() = 0;

 protected:
  ~IHeartbeator() = default;
};
