// IOccupiedSamples: header ids and whole-block runs of package ids that a
// fetch has taken from the sample manager (or the headers it misses). Filled
// by the sample manager, read-only once handed out.
#pragma once

#include "shared/isampleexistence.h"

struct IOccupiedSamples : IQKUnknown {
  QK_INTERFACE(IOccupiedSamples)

  virtual HRESULT GetHeaderCount(int32_t* out) = 0;
  // E_INVALIDARG when index is not below the count (negative included).
  virtual HRESULT GetHeaderId(int32_t index, uint32_t* out) = 0;
  virtual HRESULT GetRunCount(int32_t* out) = 0;
  virtual HRESULT GetRun(int32_t index, IdRange* out) = 0;

 protected:
  ~IOccupiedSamples() = default;
};
