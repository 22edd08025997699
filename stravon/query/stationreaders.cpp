#include "stravon/query/stationreaders.h"

#include "stravon/info/channelinformation.h"
#include "stravon/info/stationinformation.h"
#include "stravon/query/queryreaders.h"
#include "tessory/common/objectlist.h"

namespace {

// Sets the attribute and link dictionaries made from two pair lists.
HRESULT SetDictionaries(IInformationBase* info, const CKeyValueListRecord& attributePairs,
                        const CKeyValueListRecord& linkPairs) {
  CQKPtr<IStringDictionary> attributes;
  CQKPtr<IStringDictionary> links;
  HRESULT hr = PairsToDictionary(attributePairs.Pairs, attributes.Put());
  if (FAILED(hr)) return hr;
  hr = PairsToDictionary(linkPairs.Pairs, links.Put());
  if (FAILED(hr)) return hr;
  info->SetAttributes(attributes.Get());
  info->SetLinks(links.Get());
  return S_OK;
}

HRESULT NewList(CQKPtr<IObjectList>* list) {
  const HRESULT hr = CreateObjectList(list->Put());
  if (FAILED(hr)) return hr;
  return *list ? S_OK : E_UNEXPECTED;
}

}  // namespace

HRESULT BuildStationInformation(const CGetStationInfoResponse& answer, IStationInformation* entity,
                                uint32_t serverValue, CQKPtr<IStationInformation>* out) {
  if (entity == nullptr || out == nullptr) return E_UNEXPECTED;
  CQKPtr<IStationInformation> clone;
  HRESULT hr = entity->Clone(clone.Put());
  if (FAILED(hr)) return hr;
  if (!clone) return E_UNEXPECTED;
  const CStationInfoRecord& record = answer.Info;
  clone->SetServerValue(serverValue);
  clone->SetName(record.Name.GetText());
  clone->SetId(record.Id.GetText());
  clone->SetInfoValue(record.InfoValue.Get());
  hr = SetDictionaries(clone.Get(), record.Attributes, record.Links);
  if (FAILED(hr)) return hr;
  *out = clone;
  return S_OK;
}

HRESULT BuildStationList(const CMsgFieldRecordArray<CStationEntryRecord>& entries, CQKPtr<IObjectList>* out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<IObjectList> list;
  HRESULT hr = NewList(&list);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < entries.Count(); ++i) {
    const CStationEntryRecord& entry = entries[i];
    CQKPtr<IStationInformation> info;
    hr = CreateStationInformation(info.Put());
    if (FAILED(hr)) return hr;
    if (!info) return E_UNEXPECTED;
    info->SetServerValue(entry.ServerValue.Get());
    info->SetName(entry.Info.Name.GetText());
    info->SetId(entry.Info.Id.GetText());
    info->SetInfoValue(entry.Info.InfoValue.Get());
    const ModeEndPoint at = entry.EndPoint.Get();
    info->SetEndPoint(&at);
    hr = SetDictionaries(info.Get(), entry.Info.Attributes, entry.Info.Links);
    if (FAILED(hr)) return hr;
    hr = list->Add(info.Get());
    if (FAILED(hr)) return hr;
  }
  *out = list;
  return S_OK;
}

HRESULT BuildChannelList(const CMsgFieldRecordArray<CChannelEntryRecord>& entries, bool full,
                         CQKPtr<IObjectList>* out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<IObjectList> list;
  HRESULT hr = NewList(&list);
  if (FAILED(hr)) return hr;
  for (size_t i = 0; i < entries.Count(); ++i) {
    const CChannelEntryRecord& entry = entries[i];
    const CChannelInfoRecord& record = entry.Info;
    CQKPtr<IChannelInformation> info;
    hr = CreateChannelInformation(info.Put());
    if (FAILED(hr)) return hr;
    if (!info) return E_UNEXPECTED;
    info->SetServerValue(entry.ServerValue.Get());
    info->SetName(record.Name.GetText());
    info->SetId(record.Id.GetText());
    info->SetInfoValue(record.InfoValue.Get());
    const ModeEndPoint at = entry.EndPoint.Get();
    info->SetEndPoint(&at);
    info->SetInfoFlag(record.InfoFlag.Get());
    info->SetEntryFlag(entry.EntryFlag.Get());
    if (full) {
      const ChannelRecord channelRecord = record.ChannelRecord.Get();
      info->SetChannelRecord(&channelRecord);
      hr = SetDictionaries(info.Get(), record.Attributes, record.Links);
      if (FAILED(hr)) return hr;
    }
    hr = list->Add(info.Get());
    if (FAILED(hr)) return hr;
  }
  *out = list;
  return S_OK;
}
