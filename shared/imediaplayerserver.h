// IMediaPlayerServer: the local media player server. It turns one play
// channel's samples back into an ASF stream served over HTTP on a loopback
// port, and tells its owner when the player has been fed long enough to
// count as playing. The server is given its play channel when it is made.
#pragma once

#include "shared/endpoint.h"
#include "shared/qkunknown.h"

struct IMediaPlayerServer : IQKUnknown {
  QK_INTERFACE(IMediaPlayerServer)

  // Serves on the end point's port (0: any free port; the address is not
  // used). E_UNEXPECTED without a play channel or when started already.
  virtual HRESULT Start(const IpEndPoint* endPoint) = 0;
  // S_OK, started or not.
  virtual HRESULT Stop() = 0;
  // {127.0.0.1, the port}: the requested one until the server listens, then
  // the real one. E_UNEXPECTED when not started.
  virtual HRESULT GetEndPoint(IpEndPoint* out) = 0;
  // E_UNEXPECTED when not started; a failure also when the server cannot
  // feed the player (its stream could not be set up).
  virtual HRESULT IsPlayed(bool* out) = 0;

 protected:
  ~IMediaPlayerServer() = default;
};
