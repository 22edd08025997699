#include "stravon/query/stationgetters.h"

#include "stravon/core/kernparameterblock.h"
#include "stravon/query/entityanswer.h"
#include "stravon/query/gettercreate.h"
#include "stravon/query/stationreaders.h"

// Code 23

HRESULT CGetStationInfo::GetResult(IStationInformation** out) {
  if (out == nullptr) return E_POINTER;
  CKernelLock lock(GetThreadBody());
  if (!m_result) return E_UNEXPECTED;
  *out = CQKPtr<IStationInformation>(m_result).Detach();
  return S_OK;
}

HRESULT CGetStationInfo::Clone(IGetStationInfo** out) {
  return CreateBoundGetter<CGetStationInfo>(GetCore(), GetSource(), out);
}

HRESULT CGetStationInfo::GetRequestTimeout(uint32_t* ms) {
  *ms = static_cast<uint32_t>(g_kernParameters.RequestTimeout_WithRelaxComm.Get());
  return S_OK;
}

HRESULT CGetStationInfo::OnResponse(const CGetStationInfoResponse& answer) {
  CQKPtr<IStationInformation> result;
  const HRESULT hr = BuildEntityAnswer<CStationHandshakeResponse>(
      GetCore(), GetSession(), answer,
      [](const CGetStationInfoResponse& a, IStationInformation* entity, uint32_t value, CQKPtr<IStationInformation>* made) {
        return BuildStationInformation(a, entity, value, made);
      },
      &result);
  if (FAILED(hr)) return hr;
  m_result = result;
  return S_OK;
}

// Codes 102 and 25

HRESULT CGetStations::BuildPage(const CGetStationsResponse& answer, CQKPtr<IObjectList>* out) {
  return BuildStationList(answer.Stations, out);
}

HRESULT CGetChannels::BuildPage(const CGetChannelsResponse& answer, CQKPtr<IObjectList>* out) {
  return BuildChannelList(answer.Channels, true, out);
}

// Code 26

HRESULT CGetSpecialChannels::AddChannelId(const wchar_t* id) {
  m_ids.emplace_back(id != nullptr ? id : L"");
  return S_OK;
}

HRESULT CGetSpecialChannels::GetResult(IObjectList** out) {
  if (out == nullptr) return E_POINTER;
  CKernelLock lock(GetThreadBody());
  if (!m_result) return E_UNEXPECTED;
  *out = CQKPtr<IObjectList>(m_result).Detach();
  return S_OK;
}

HRESULT CGetSpecialChannels::Clone(IGetSpecialChannels** out) {
  CQKPtr<IGetSpecialChannels> clone;
  const HRESULT hr = CreateBoundGetter<CGetSpecialChannels>(GetCore(), GetSource(), clone.Put());
  if (FAILED(hr)) return hr;
  for (const std::wstring& id : m_ids) clone->AddChannelId(id.c_str());
  *out = clone.Detach();
  return S_OK;
}

HRESULT CGetSpecialChannels::GetRequestTimeout(uint32_t* ms) {
  *ms = static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get());
  return S_OK;
}

HRESULT CGetSpecialChannels::FillRequest(CGetSpecialChannelsRequest* request) {
  // A request whose header could not be filled is not sent.
  const HRESULT hr = FillRequestHeader(request, GetCore(), GetCore());
  if (FAILED(hr)) return hr;
  auto& items = request->Ids.Items;
  items.Resize(0);
  for (const std::wstring& id : m_ids) items.Add().Text.SetText(id);
  return S_OK;
}

HRESULT CGetSpecialChannels::OnResponse(const CGetSpecialChannelsResponse& answer) {
  HRESULT hr = ValidateResponseHeader(&answer, GetCore(), GetCore(), true);
  if (FAILED(hr)) return hr;
  CQKPtr<IObjectList> list;
  hr = BuildChannelList(answer.Channels, false, &list);
  if (FAILED(hr)) return hr;
  m_result = list;
  return S_OK;
}

HRESULT CreateGetStationInfo(CStationCore* core, IStationSessionSource* source, IGetStationInfo** out) {
  return CreateBoundGetter<CGetStationInfo>(core, source, out);
}

HRESULT CreateGetStations(CStationCore* core, IStationSessionSource* source, IGetStations** out) {
  return CreateBoundGetter<CGetStations>(core, source, out);
}

HRESULT CreateGetChannels(CStationCore* core, IStationSessionSource* source, IGetChannels** out) {
  return CreateBoundGetter<CGetChannels>(core, source, out);
}

HRESULT CreateGetSpecialChannels(CStationCore* core, IStationSessionSource* source, IGetSpecialChannels** out) {
  return CreateBoundGetter<CGetSpecialChannels>(core, source, out);
}
