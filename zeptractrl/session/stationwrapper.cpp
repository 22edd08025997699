/*
 * Runs a station's channel lookups as polled kernel queries and moves the station to its real id
 * when its record arrives. LookUpChannel starts a query and files it in m_lookups under the
 * channel's address; Poll later reads its state and passes an ended one to LookupDone, which gives
 * the channel the record or a failure. Handlers called on the way may start or cancel lookups, so
 * the code works from snapshots and held references.
 */
#include "zeptractrl/session/stationwrapper.h"

#include <cwchar>
#include <vector>

#include "shared/ientityobjects.h"
#include "shared/istravonfactory.h"
#include "zeptractrl/session/channelwrapper.h"

CQKPtr<CStationWrapper> CStationWrapper::Create() { return CreatePooled<CStationWrapper>(); }

// The queries are released here because a virtual call from the base destructor would no longer
// reach this class's ReleaseQueries.
CStationWrapper::~CStationWrapper() {
  ReleaseQueries();
  CloseEntity();
}

HRESULT CStationWrapper::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IQKUnknown>(this, iid, out);
}

CQKPtr<IInformationBase> CStationWrapper::CreateInformation() {
  return MakeInformation(&IStravonFactory::CreateStationInformation);
}

void CStationWrapper::CreateEntity() { MakeEntity(&IGlobal::CreateStation); }

void CStationWrapper::ReleaseQueries() {
  std::map<CChannelWrapper*, Lookup> lookups;
  // The map is emptied before any Stop, so the member no longer lists a lookup that is being
  // stopped.
  lookups.swap(m_lookups);
  for (auto& entry : lookups) entry.second.query->Stop();
}

CQKPtr<IStation> CStationWrapper::GetStationEntity() {
  CQKPtr<IQKUnknown> entity(GetEntity());
  return entity.Query<IStation>();
}

bool CStationWrapper::LookUpChannel(CChannelWrapper* channel) {
  if (channel == nullptr) return false;
  CQKPtr<IStation> station = GetStationEntity();
  if (!station) return false;
  // The old lookup ends before the new query is made, so a failure below leaves the channel with
  // no lookup at all.
  CancelLookup(channel);
  CQKPtr<IGetSpecialChannels> query;
  if (FAILED(station->CreateGetSpecialChannels(query.Put())) || !query) return false;
  const wchar_t* id = channel->GetId();
  query->AddChannelId(id ? id : L"");
  if (FAILED(query->Start())) {
    query->Stop();
    return false;
  }
  // The entry's reference keeps the channel alive while the query runs, so the raw pointer used as
  // key stays valid.
  m_lookups[channel] = Lookup{CQKPtr<CChannelWrapper>(channel), std::move(query)};
  return true;
}

void CStationWrapper::CancelLookup(CChannelWrapper* channel) {
  auto it = m_lookups.find(channel);
  if (it == m_lookups.end()) return;
  Lookup ended = std::move(it->second);  // released after the erase
  m_lookups.erase(it);
  ended.query->Stop();
}

void CStationWrapper::Poll() {
  const CQKPtr<CStationWrapper> self(this);
  std::vector<Lookup> snapshot;
  snapshot.reserve(m_lookups.size());
  for (const auto& entry : m_lookups) snapshot.push_back(entry.second);

  for (const Lookup& lookup : snapshot) {
    uint32_t state = ASYNCPROC_RUNNING;
    if (FAILED(lookup.query->GetState(&state))) continue;
    // A query found idle counts as ended without an answer and is reported as a failure; other
    // states wait for a later poll.
    if (state != ASYNCPROC_ANSWERED && state != ASYNCPROC_IDLE) continue;
    LookupDone(lookup.channel.Get(), lookup.query.Get(), state == ASYNCPROC_ANSWERED);
    // Ended unless a handler started another lookup for the channel.
    lookup.query->Stop();
    auto it = m_lookups.find(lookup.channel.Get());
    // Comparing the query, not just the channel, spares a replacement: if the handler swapped
    // query A for B, A is stopped and B stays filed.
    if (it != m_lookups.end() && it->second.query.Get() == lookup.query.Get()) {
      Lookup ended = std::move(it->second);
      m_lookups.erase(it);
    }
  }
}

void CStationWrapper::LookupDone(CChannelWrapper* channel, IGetSpecialChannels* query, bool success) {
  if (!success) {
    channel->OnLookupResult(-1);
    return;
  }
  // A lookup cancelled by an earlier handler of this poll reports nothing.
  auto it = m_lookups.find(channel);
  if (it == m_lookups.end() || it->second.query.Get() != query) return;

  CQKPtr<IObjectList> list;
  CQKPtr<IChannelInformation> first;
  int32_t count = 0;
  if (SUCCEEDED(query->GetResult(list.Put())) && list && SUCCEEDED(list->GetCount(&count)) && count > 0) {
    if (FAILED(list->GetAt(0, IChannelInformation::Iid(), first.PutVoid()))) first.Reset();
  }
  const wchar_t* firstId = nullptr;
  if (first && FAILED(first->GetId(&firstId))) firstId = nullptr;
  const wchar_t* wantedId = channel->GetId();
  // An empty list, an unreadable entry or another id all end in -1: wanted "12" with first entry
  // "34" fails, even if "12" comes second.
  if (firstId != nullptr && wantedId != nullptr && std::wcscmp(firstId, wantedId) == 0) {
    channel->AdoptInformation(first.Get());
    channel->OnLookupResult(0);
  } else {
    channel->OnLookupResult(-1);
  }
}

void CStationWrapper::AdoptInformation(IStationInformation* info) {
  if (info == nullptr) return;
  // RemoveStation drops the map's reference, which may be the last one, so this one keeps the
  // wrapper alive to the end.
  const CQKPtr<CStationWrapper> self(this);
  const CQKPtr<IStationInformation> hold(info);
  std::wstring oldId;
  std::wstring newId;
  CKernelSession* session = Session();
  if (session != nullptr && BringsRealId(info, GetId(), &oldId, &newId)) {
    session->RemoveStation(oldId);
    // The new id must be set before registering, since RegisterStation files the wrapper under the
    // id it carries then.
    SetId(newId.c_str());
    session->RegisterStation(this);
  }
  SetInformation(info);
}
