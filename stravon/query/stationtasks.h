// The net tasks of the station getters (codes 23, 25, 26, 102).
#pragma once

#include "shared/qkunknown.h"
#include "stravon/core/session/sessiontasks.h"
#include "stravon/query/stationmessages.h"

class CGetStationInfoTask : public CSessionTask<CGetStationInfoResponse> {
 public:
  QK_CLASS(CGetStationInfoTask)
  static constexpr uint16_t kCode = kGetStationInfoCode;
};

class CGetStationsTask : public CSessionTask<CGetStationsResponse> {
 public:
  QK_CLASS(CGetStationsTask)
  static constexpr uint16_t kCode = kGetStationsCode;
};

class CGetChannelsTask : public CSessionTask<CGetChannelsResponse> {
 public:
  QK_CLASS(CGetChannelsTask)
  static constexpr uint16_t kCode = kGetChannelsCode;
};

class CGetSpecialChannelsTask : public CSessionTask<CGetSpecialChannelsResponse> {
 public:
  QK_CLASS(CGetSpecialChannelsTask)
  static constexpr uint16_t kCode = kGetSpecialChannelsCode;
};
