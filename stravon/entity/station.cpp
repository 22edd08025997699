/*
 * Makes each of a station's query getters through the base's MakeGetter, which supplies the lock,
 * the checks and the core with its session source; the now-status slot is refused.
 */
#include "stravon/entity/station.h"

#include "stravon/query/stationgetters.h"
#include "stravon/query/universalinfo.h"

HRESULT CStation::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStation, IEntityObjBase>(this, iid, out);
}

// `&::` names the free creator, since the unqualified name would find this member.
HRESULT CStation::CreateGetUniversalInfo(IGetUniversalInfo** out) { return MakeGetter(&::CreateGetUniversalInfo, out); }
HRESULT CStation::CreateGetStations(IGetStations** out) { return MakeGetter(&::CreateGetStations, out); }
HRESULT CStation::CreateGetStationInfo(IGetStationInfo** out) { return MakeGetter(&::CreateGetStationInfo, out); }
HRESULT CStation::CreateGetStationNowStatus(IQKUnknown**) { return E_NOINTERFACE; }
HRESULT CStation::CreateGetChannels(IGetChannels** out) { return MakeGetter(&::CreateGetChannels, out); }
HRESULT CStation::CreateGetSpecialChannels(IGetSpecialChannels** out) {
  return MakeGetter(&::CreateGetSpecialChannels, out);
}
