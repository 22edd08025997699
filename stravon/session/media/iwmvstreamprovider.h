// IWmvStreamProvider: the received stream of a play channel for the local
// media player server's builder thread, and whether enough is buffered to
// start reading it.
#pragma once

#include "platform/com/objidl.h"
#include "shared/qkunknown.h"

struct IWmvStreamProvider : IQKUnknown {
  QK_INTERFACE(IWmvStreamProvider)

  // The received stream, a reference added; S_OK.
  virtual HRESULT GetStream(IStream** out) = 0;
  // The readiness test of the stream; a failure is passed on, otherwise S_OK
  // ready or not.
  virtual HRESULT IsStreamReady(bool* ready) = 0;

 protected:
  ~IWmvStreamProvider() = default;
};
