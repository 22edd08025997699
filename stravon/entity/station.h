// CStation: the kernel's handle on one station server: a station core and
// the getters of the station's queries bound to it.
#pragma once

#include "shared/iasyncproc.h"
#include "shared/ientityobjects.h"
#include "stravon/core/entity/sessionsources.h"
#include "stravon/entity/entityobject.h"

class CStation : public CEntityObject<IStation, CStationCore, CStationSessionSource> {
 public:
  QK_CLASS(CStation)

  // Answers IStation, IEntityObjBase and IQKUnknown.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT CreateGetUniversalInfo(IGetUniversalInfo** out) override;
  HRESULT CreateGetStations(IGetStations** out) override;
  HRESULT CreateGetStationInfo(IGetStationInfo** out) override;
  // Not offered: E_NOINTERFACE, `out` untouched.
  HRESULT CreateGetStationNowStatus(IQKUnknown** out) override;
  HRESULT CreateGetChannels(IGetChannels** out) override;
  HRESULT CreateGetSpecialChannels(IGetSpecialChannels** out) override;

 protected:
  CStation() = default;
  ~CStation() = default;
};
