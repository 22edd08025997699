// IObjectsDustbin: holds thrown objects for a delay, then releases them on
// its own thread, so a caller can drop an object without its destructor
// running on the caller's thread or too early.
#pragma once

#include "shared/qkunknown.h"

struct IObjectsDustbin : IQKUnknown {
  QK_INTERFACE(IObjectsDustbin)

  // Starts the purge (once a second). E_UNEXPECTED when already started.
  virtual HRESULT Start() = 0;
  // Ends the purge and releases every object still held, due or not. S_OK.
  virtual HRESULT Stop() = 0;
  // Keeps one reference to `obj` for `delayMs` and then releases it.
  // S_FALSE for a null obj or a delay of 0 (nothing kept); E_UNEXPECTED when
  // not started; a delay of -1 keeps the reference for ever.
  virtual HRESULT Throw(IQKUnknown* obj, int32_t delayMs) = 0;

 protected:
  ~IObjectsDustbin() = default;
};
