// The getters of a station: its information (code 23), the stations its
// server knows (102) and the station's channels (25), page by page, and the
// entries of channels named by id (26). Each is bound to the station core
// and waits for the station session's handshake answer before it asks.
#pragma once

#include <string>
#include <vector>

#include "shared/istationqueries.h"
#include "stravon/query/asyncproc.h"
#include "stravon/query/pagedgetter.h"
#include "stravon/query/stationtasks.h"

class CGetStationInfo
    : public CAsyncProc<StationGetterKind, IGetStationInfo, CGetStationInfoRequest, CGetStationInfoTask> {
 public:
  QK_CLASS(CGetStationInfo)

  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetResult(IStationInformation** out) override;
  HRESULT Clone(IGetStationInfo** out) override;

 protected:
  HRESULT GetRequestTimeout(uint32_t* ms) override;
  // The answer's header (with the session echo), the station handshake
  // answer (E_FAIL when it failed), then a clone of the station's own
  // information filled from the answer becomes the result.
  HRESULT OnResponse(const CGetStationInfoResponse& answer) override;

 private:
  CQKPtr<IStationInformation> m_result;
};

class CGetStations : public CPagedGetter<CGetStations, IGetStations, CGetStationsRequest, CGetStationsTask> {
 public:
  QK_CLASS(CGetStations)

 protected:
  HRESULT BuildPage(const CGetStationsResponse& answer, CQKPtr<IObjectList>* out) override;
};

class CGetChannels : public CPagedGetter<CGetChannels, IGetChannels, CGetChannelsRequest, CGetChannelsTask> {
 public:
  QK_CLASS(CGetChannels)

 protected:
  HRESULT BuildPage(const CGetChannelsResponse& answer, CQKPtr<IObjectList>* out) override;
};

class CGetSpecialChannels : public CAsyncProc<StationGetterKind, IGetSpecialChannels, CGetSpecialChannelsRequest,
                                              CGetSpecialChannelsTask> {
 public:
  QK_CLASS(CGetSpecialChannels)

  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT AddChannelId(const wchar_t* id) override;
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetResult(IObjectList** out) override;
  HRESULT Clone(IGetSpecialChannels** out) override;

 protected:
  HRESULT GetRequestTimeout(uint32_t* ms) override;
  // The header, then one element per id, in the order added.
  HRESULT FillRequest(CGetSpecialChannelsRequest* request) override;
  HRESULT OnResponse(const CGetSpecialChannelsResponse& answer) override;

 private:
  std::vector<std::wstring> m_ids;
  CQKPtr<IObjectList> m_result;
};

// New getters of the station (in state 1), as the station object hands
// them out. A failure to get the station session is returned.
HRESULT CreateGetStationInfo(CStationCore* core, IStationSessionSource* source, IGetStationInfo** out);
HRESULT CreateGetStations(CStationCore* core, IStationSessionSource* source, IGetStations** out);
HRESULT CreateGetChannels(CStationCore* core, IStationSessionSource* source, IGetChannels** out);
HRESULT CreateGetSpecialChannels(CStationCore* core, IStationSessionSource* source, IGetSpecialChannels** out);
