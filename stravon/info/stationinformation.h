// CStationInformation: what the kernel and the control know about a station.
#pragma once

#include "stravon/info/informationbase.h"

class CStationInformation : public CInformationBase<IStationInformation> {
 public:
  QK_CLASS(CStationInformation)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Clone(IStationInformation** out) override;
};

// A new, empty station information object (one reference, the caller's).
HRESULT CreateStationInformation(IStationInformation** out);
