/*
 * Converts decoded answer records into the objects that getters hand out. Each builder works on
 * local smart pointers and writes its output only at the end, so an early return releases whatever
 * was made and passes on no partial object. Key/value lists go through one dictionary helper,
 * which both the channel information and the products use.
 */
#include "stravon/query/queryreaders.h"

#include "stravon/info/productinfo.h"
#include "stravon/info/programitem.h"
#include "tessory/common/objectlist.h"
#include "tessory/common/stringdictionary.h"

HRESULT PairsToDictionary(const CMsgFieldRecordArray<CKeyValueRecord>& pairs, IStringDictionary** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  CQKPtr<IStringDictionary> dictionary;
  HRESULT hr = CreateStringDictionary(dictionary.Put());
  if (FAILED(hr)) return hr;
  if (!dictionary) return E_UNEXPECTED;
  // Order matters for repeated keys: the pairs (a,1), (b,2), (a,3) end as a=3 and b=2.
  for (size_t i = 0; i < pairs.Count(); ++i) dictionary->Set(pairs[i].Key.GetText(), pairs[i].Value.GetText());
  *out = dictionary.Detach();
  return S_OK;
}

HRESULT BuildChannelInformation(const CGetChannelInfoResponse& answer, IChannelInformation* entity,
                                uint32_t serverValue, CQKPtr<IChannelInformation>* out) {
  if (entity == nullptr || out == nullptr) return E_UNEXPECTED;
  CQKPtr<IChannelInformation> clone;
  // All setters below work on this clone, so the channel's own record isn't written to, and what
  // the answer doesn't carry comes from that record.
  HRESULT hr = entity->Clone(clone.Put());
  if (FAILED(hr)) return hr;
  if (!clone) return E_UNEXPECTED;
  const CChannelInfoRecord& record = answer.Info;
  CQKPtr<IStringDictionary> attributes;
  CQKPtr<IStringDictionary> links;
  // Both dictionaries are made before the first setter, as they are the last steps whose failure
  // is checked.
  hr = PairsToDictionary(record.Attributes.Pairs, attributes.Put());
  if (FAILED(hr)) return hr;
  hr = PairsToDictionary(record.Links.Pairs, links.Put());
  if (FAILED(hr)) return hr;
  clone->SetServerValue(serverValue);
  clone->SetName(record.Name.GetText());
  clone->SetId(record.Id.GetText());
  clone->SetInfoValue(record.InfoValue.Get());
  clone->SetAttributes(attributes.Get());
  clone->SetLinks(links.Get());
  // The setter takes a pointer, so the value needs a named local that lives through the call.
  const ChannelRecord channelRecord = record.ChannelRecord.Get();
  clone->SetChannelRecord(&channelRecord);
  clone->SetInfoFlag(record.InfoFlag.Get());
  // This flag belongs to the answer itself, beside the nested record that supplies the other
  // members.
  clone->SetEntryFlag(answer.EntryFlag.Get());
  *out = clone;
  return S_OK;
}

HRESULT BuildPlaybill(const CGetPlaybillResponse& answer, CQKPtr<IObjectList>* out) {
  if (out == nullptr) return E_POINTER;
  CQKPtr<IObjectList> list;
  HRESULT hr = CreateObjectList(list.Put());
  if (FAILED(hr)) return hr;
  if (!list) return E_UNEXPECTED;
  const auto& items = answer.Playbill.Items;
  // With no programs the loop is skipped and an empty list is returned, which GetResult can still
  // tell from a missing result.
  for (size_t i = 0; i < items.Count(); ++i) {
    // Declared inside the loop so that each pass starts with an empty pointer for the new item.
    CQKPtr<IProgramItem> item;
    // Start and end are passed on in seconds as received; their order isn't checked here.
    hr = CreateProgramItem(items[i].Title.GetText(), items[i].Start.Get(), items[i].End.Get(), item.Put());
    if (FAILED(hr)) return hr;
    hr = list->Add(item.Get());
    if (FAILED(hr)) return hr;
  }
  *out = list;
  return S_OK;
}

namespace {

// The output pointer isn't tested, so the caller must pass a real slot, as BuildProducts does with
// its local array.
HRESULT BuildProduct(const CProductInfoRecord& record, CQKPtr<IProductInfo>* out) {
  CQKPtr<IStringDictionary> first;
  CQKPtr<IStringDictionary> second;
  HRESULT hr = PairsToDictionary(record.Dictionary1.Pairs, first.Put());
  if (FAILED(hr)) return hr;
  hr = PairsToDictionary(record.Dictionary2.Pairs, second.Put());
  if (FAILED(hr)) return hr;
  return CreateProductInfo(record.Value1.Get(), record.Value2.Get(), first.Get(), second.Get(), out->Put());
}

}  // namespace

HRESULT BuildProducts(const CGetUniversalInfoResponse& answer, CQKPtr<IProductInfo> (*out)[5]) {
  if (out == nullptr) return E_POINTER;
  const CUniversalInfoRecord& universal = answer.Universal;
  // The table lets one loop handle five separately named members, and its order fixes the slots:
  // Product1 goes to index 0, Product5 to index 4.
  const CProductInfoRecord* records[5] = {&universal.Product1, &universal.Product2, &universal.Product3,
                                          &universal.Product4, &universal.Product5};
  CQKPtr<IProductInfo> made[5];
  for (size_t i = 0; i < 5; ++i) {
    const HRESULT hr = BuildProduct(*records[i], &made[i]);
    if (FAILED(hr)) return hr;  // the products made so far go with `made`
  }
  // Copied only once all five exist: if the fourth fails, the caller's array still holds what it
  // held before.
  for (size_t i = 0; i < 5; ++i) (*out)[i] = made[i];
  return S_OK;
}
