// CStravonFactory: the kernel's root factory. It holds nothing but its
// reference count; what it makes lives on its own.
#pragma once

#include "shared/istravonfactory.h"

class CStravonFactory : public IStravonFactory {
 public:
  QK_CLASS(CStravonFactory)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT CreateGlobal(IGlobal** out) override;
  HRESULT CreateMediaPlayerServer(IPlayChannel* playChannel, IMediaPlayerServer** out) override;
  HRESULT CreateStationInformation(IStationInformation** out) override;
  HRESULT CreateChannelInformation(IChannelInformation** out) override;
  HRESULT CreatePermissionData(IPermissionData** out) override;
  HRESULT Reserved() override;
};
