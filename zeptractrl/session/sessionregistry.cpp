// The session's wrapper maps: registration with its merging rules, removal,
// lookups, and the resolution of channel addresses into wrappers.
#include <cwchar>

#include "zeptractrl/channeladdress.h"
#include "zeptractrl/placeholderid.h"
#include "zeptractrl/session/channelwrapper.h"
#include "zeptractrl/session/kernelsession.h"
#include "zeptractrl/session/stationwrapper.h"

namespace {

std::wstring IdOf(const CInfoWrapperBase* w) {
  const wchar_t* id = w->GetId();
  return id ? id : L"";
}

// A real id: not empty and not a placeholder.
bool HasRealId(const CInfoWrapperBase* w) {
  const wchar_t* id = w->GetId();
  return id != nullptr && id[0] != L'\0' && !IsPlaceholderId(id);
}

template <class W>
W* FindByEndPoint(const std::map<std::wstring, CQKPtr<W>>& map, const ModeEndPoint& endPoint) {
  if (endPoint.mode == EPM_NONE) return nullptr;
  for (const auto& entry : map)
    if (entry.second->GetEndPoint() == endPoint) return entry.second.Get();
  return nullptr;
}

template <class W>
W* FindById(const std::map<std::wstring, CQKPtr<W>>& map, const std::wstring& id) {
  auto it = map.find(id);
  return it == map.end() ? nullptr : it->second.Get();
}

}  // namespace

CChannelWrapper* CKernelSession::RegisterChannel(CChannelWrapper* w) {
  if (w == nullptr) return nullptr;
  const CQKPtr<CChannelWrapper> hold(w);
  w->AttachSession(this);
  CChannelWrapper* result = nullptr;

  // `w` takes the place of `e` (another wrapper for what w stands for now):
  // e leaves the map and stops being current, its sink hears it is
  // superseded, and w reports its record.
  const auto displace = [&](CChannelWrapper* e) {
    const CQKPtr<CChannelWrapper> holdE(e);
    if (w->GetStation() == nullptr) w->SetStation(e->GetStation());
    RemoveChannel(IdOf(e));
    ReplaceCurrentChannel(e, w);
    if (IChannelEventSink* sink = e->GetSink()) sink->OnSuperseded(e, 0);
    m_channels[IdOf(w)] = hold;
    w->SetSink(m_channelSink);  // so the report below reaches the bar
    w->OnInfoResult(0);
    return w;
  };

  const std::wstring id = IdOf(w);
  CChannelWrapper* a = id.empty() ? nullptr : FindById(m_channels, id);
  if (a != nullptr && a != w && a->HasEndPoint() && w->HasEndPoint() && !(a->GetEndPoint() == w->GetEndPoint())) {
    // The same id at another channel server: the address given last names
    // another channel, played afresh over its own kernel channel. Moving
    // the known wrapper to the new server instead would close the kernel
    // channel a play may be entering (or leaving) through.
    result = displace(a);
  } else if (a != nullptr) {
    // Known under this id: the known wrapper takes what the new one carries.
    if (a != w) {
      const CQKPtr<CChannelWrapper> holdA(a);
      if (w->HasInformation()) {
        CQKPtr<IChannelInformation> info;
        w->GetInformation()->QueryInterface(IChannelInformation::Iid(), info.PutVoid());
        if (info) a->AdoptInformation(info.Get());
      } else {
        const wchar_t* name = w->GetName();
        if (name != nullptr && name[0] != L'\0') a->SetName(name);
        if (w->HasEndPoint()) a->SetEndPoint(w->GetEndPoint());
      }
    }
    result = a;
  } else if (CChannelWrapper* e = FindByEndPoint(m_channels, w->GetEndPoint())) {
    if (HasRealId(w)) {
      // The new wrapper knows the channel's real id: it displaces the one
      // found by end point.
      result = displace(e);
    } else {
      result = e;  // w stays unregistered; the caller drops it
    }
  } else if (!id.empty()) {
    m_channels[id] = hold;
    result = w;
  } else {
    const std::wstring placeholder = NextChannelPlaceholderId();
    w->SetId(placeholder.c_str());
    m_channels[placeholder] = hold;
    w->StartAllQueries();
    result = w;
  }
  if (result != nullptr) result->SetSink(m_channelSink);
  return result;
}

CStationWrapper* CKernelSession::RegisterStation(CStationWrapper* w) {
  if (w == nullptr) return nullptr;
  const CQKPtr<CStationWrapper> hold(w);
  w->AttachSession(this);

  const std::wstring id = IdOf(w);
  if (CStationWrapper* a = id.empty() ? nullptr : FindById(m_stations, id)) {
    if (a != w) {
      const CQKPtr<CStationWrapper> holdA(a);
      if (w->HasInformation()) {
        CQKPtr<IStationInformation> info;
        w->GetInformation()->QueryInterface(IStationInformation::Iid(), info.PutVoid());
        if (info) a->AdoptInformation(info.Get());
      } else {
        const wchar_t* name = w->GetName();
        if (name != nullptr && name[0] != L'\0') a->SetName(name);
        if (w->HasEndPoint()) a->SetEndPoint(w->GetEndPoint());
      }
    }
    return a;
  }
  if (CStationWrapper* e = FindByEndPoint(m_stations, w->GetEndPoint())) {
    if (!HasRealId(w)) return e;
    const CQKPtr<CStationWrapper> holdE(e);
    RemoveStation(IdOf(e));
    m_stations[id] = hold;
    return w;
  }
  if (!id.empty()) {
    m_stations[id] = hold;
    return w;
  }
  const std::wstring placeholder = NextStationPlaceholderId();
  w->SetId(placeholder.c_str());
  m_stations[placeholder] = hold;
  return w;
}

void CKernelSession::RemoveChannel(const std::wstring& id) {
  auto it = m_channels.find(id);
  if (it == m_channels.end()) return;
  const CQKPtr<CChannelWrapper> held = std::move(it->second);  // released after the erase
  m_channels.erase(it);
}

void CKernelSession::RemoveStation(const std::wstring& id) {
  auto it = m_stations.find(id);
  if (it == m_stations.end()) return;
  const CQKPtr<CStationWrapper> held = std::move(it->second);
  m_stations.erase(it);
}

CChannelWrapper* CKernelSession::FindChannelByEndPoint(const ModeEndPoint& endPoint) const {
  return FindByEndPoint(m_channels, endPoint);
}

CStationWrapper* CKernelSession::FindStationByEndPoint(const ModeEndPoint& endPoint) const {
  return FindByEndPoint(m_stations, endPoint);
}

CChannelWrapper* CKernelSession::FindChannelById(const std::wstring& id) const { return FindById(m_channels, id); }

CStationWrapper* CKernelSession::FindStationById(const std::wstring& id) const { return FindById(m_stations, id); }

CChannelWrapper* CKernelSession::OpenChannelUrl(const wchar_t* text) {
  if (!IsOpen()) return nullptr;
  const std::optional<ChannelAddress> address = ParseChannelAddress(text);
  if (!address) return nullptr;

  if (address->form == ChannelAddressForm::kChannel) {
    // The end point makes the record and the kernel channel at once.
    CQKPtr<CChannelWrapper> w = CChannelWrapper::Create();
    w->AttachSession(this);
    w->SetEndPoint(address->endPoint);
    return RegisterChannel(w.Get());
  }

  CStationWrapper* station = FindStationByEndPoint(address->endPoint);
  if (station == nullptr) {
    CQKPtr<CStationWrapper> s = CStationWrapper::Create();
    s->AttachSession(this);
    s->SetEndPoint(address->endPoint);
    station = RegisterStation(s.Get());
  }
  if (CChannelWrapper* known = FindChannelById(address->channelId)) return known;

  // No end point and so no kernel channel until a lookup brings the record.
  CQKPtr<CChannelWrapper> w = CChannelWrapper::Create();
  w->AttachSession(this);
  w->SetId(address->channelId.c_str());
  w->SetStation(station);
  return RegisterChannel(w.Get());
}
