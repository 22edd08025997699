// IStravonFactory: the kernel's root factory, the first object a host makes
// after loading the kernel module. It makes the global object, local media
// player servers and the empty information records. Every out object comes
// with one reference owned by the caller.
#pragma once

#include "shared/qkunknown.h"

struct IGlobal;
struct IPlayChannel;
struct IMediaPlayerServer;
struct IStationInformation;
struct IChannelInformation;
struct IPermissionData;

struct IStravonFactory : IQKUnknown {
  QK_INTERFACE(IStravonFactory)

  // A new global object whose global core (identity, communication center)
  // is built at once; the build's failure is returned and nothing is kept.
  virtual HRESULT CreateGlobal(IGlobal** out) = 0;
  // A new local media player server bound to `playChannel` (held with a
  // reference), not started.
  virtual HRESULT CreateMediaPlayerServer(IPlayChannel* playChannel, IMediaPlayerServer** out) = 0;
  // New empty records; S_OK.
  virtual HRESULT CreateStationInformation(IStationInformation** out) = 0;
  virtual HRESULT CreateChannelInformation(IChannelInformation** out) = 0;
  virtual HRESULT CreatePermissionData(IPermissionData** out) = 0;
  // Does nothing; S_OK.
  virtual HRESULT Reserved() = 0;

 protected:
  ~IStravonFactory() = default;
};
