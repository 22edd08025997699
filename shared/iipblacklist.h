// IIpBlacklist: IPv4 addresses barred for a while (or for good).
#pragma once

#include "shared/qkunknown.h"

struct IIpBlacklist : IQKUnknown {
  QK_INTERFACE(IIpBlacklist)

  virtual HRESULT Clear() = 0;
  // Bars `address` for `durationMs` (0xFFFFFFFF: until Clear). S_OK when the
  // address was listed or its expiry moved later; S_FALSE when nothing
  // changed (duration 0, or an expiry already as late or later).
  virtual HRESULT Add(uint32_t address, uint32_t durationMs) = 0;
  virtual HRESULT Contains(uint32_t address, bool* out) = 0;

 protected:
  ~IIpBlacklist() = default;
};
