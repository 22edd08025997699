/*
 * Builds the scripted kernel objects and the one process-wide record that keeps them. A client
 * gets the factory from Kernel::CreateInstance, the global object from the factory, and stations
 * and channels from the global object; these make the queries. Stations, channels, play channels
 * and queries go into their maker's vector before a reference is handed out, so a test can reach
 * the very object its client holds. A test calls Answer on a query, which stores the result and
 * then moves the state, and the client picks it up through GetState and GetResult. The record
 * outlives the single test, so Reset has to put it back before the next one.
 */
#include "zeptractrl/session/tests/fakekernel.h"

#include "stravon/info/channelinformation.h"
#include "stravon/info/permissiondata.h"
#include "stravon/info/programitem.h"
#include "stravon/info/stationinformation.h"
#include "tessory/common/objectlist.h"

namespace fake {
namespace {

// Shared by the channel-info and the special-channels answers, so both hand out real information
// objects. The reference passes to the caller with the returned pointer.
CQKPtr<IChannelInformation> MakeChannelRecord(const wchar_t* id, const ModeEndPoint& endPoint, const wchar_t* name) {
  CQKPtr<IChannelInformation> info;
  CreateChannelInformation(info.Put());
  info->SetId(id);
  info->SetName(name);
  info->SetEndPoint(&endPoint);
  return info;
}

class Factory : public IStravonFactory {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IStravonFactory>(this, iid, out);
  }
  HRESULT CreateGlobal(IGlobal** out) override;
  HRESULT CreateMediaPlayerServer(IPlayChannel*, IMediaPlayerServer**) override { return E_NOTIMPL; }
  // The leading :: is needed here and in the two makers below: inside the class the bare name
  // finds the member itself, and the call would recurse without end.
  HRESULT CreateStationInformation(IStationInformation** out) override { return ::CreateStationInformation(out); }
  HRESULT CreateChannelInformation(IChannelInformation** out) override { return ::CreateChannelInformation(out); }
  HRESULT CreatePermissionData(IPermissionData** out) override { return ::CreatePermissionData(out); }
  HRESULT Reserved() override { return S_OK; }
};

// Not kept in the record, so its closing is counted there and not in a field of its own.
class Global : public IGlobal {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IGlobal, IEntityObjBase>(this, iid, out);
  }
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Close() override {
    ++TheKernel().globalsClosed;
    return S_OK;
  }
  // Keeps a clone of the information, so what the caller does to its own object afterwards does
  // not change what a test reads from the station.
  HRESULT CreateStation(IStationInformation* info, IStation** out) override {
    CQKPtr<IStationInformation> copy;
    info->Clone(copy.Put());
    CQKPtr<Station> station = CreatePooled<Station>(copy.Get());
    TheKernel().stations.push_back(station);
    return station->QueryInterface(IStation::Iid(), reinterpret_cast<void**>(out));
  }
  HRESULT CreateChannel(IChannelInformation* info, IChannel** out) override {
    CQKPtr<IChannelInformation> copy;
    info->Clone(copy.Put());
    CQKPtr<Channel> channel = CreatePooled<Channel>(copy.Get());
    TheKernel().channels.push_back(channel);
    return channel->QueryInterface(IChannel::Iid(), reinterpret_cast<void**>(out));
  }
};

// The scripted failure returns before the count, so globalsMade leaves out the refused calls, and
// the caller's pointer is already null by then.
HRESULT Factory::CreateGlobal(IGlobal** out) {
  *out = nullptr;
  Kernel& k = TheKernel();
  if (FAILED(k.createGlobalResult)) return k.createGlobalResult;
  ++k.globalsMade;
  return CreatePooledAndQuery<Global>(IGlobal::Iid(), reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT ChannelInfoQuery::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IGetChannelInfo, IAsyncProcBase>(this, iid, out);
}

// Goes by the stored result, not by the state: E_UNEXPECTED until Answer has run, with the output
// left untouched. The temporary pointer takes a reference of its own and Detach passes it to the
// caller, so the query keeps its result and can be read again.
HRESULT ChannelInfoQuery::GetResult(IChannelInformation** out) {
  if (!result) return E_UNEXPECTED;
  *out = CQKPtr<IChannelInformation>(result).Detach();
  return S_OK;
}

// Does not look at whether the query was started. The state is set after the result, so an
// answered query has something to hand out.
void ChannelInfoQuery::Answer(const wchar_t* id, const ModeEndPoint& endPoint, const wchar_t* name) {
  result = MakeChannelRecord(id, endPoint, name);
  state = ASYNCPROC_ANSWERED;
}

HRESULT PlaybillQuery::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IGetPlaybill, IAsyncProcBase>(this, iid, out);
}

HRESULT PlaybillQuery::GetResult(IObjectList** out) {
  if (!result) return E_UNEXPECTED;
  *out = CQKPtr<IObjectList>(result).Detach();
  return S_OK;
}

// An empty vector still makes a list, so GetResult then succeeds with no items in it.
void PlaybillQuery::Answer(const std::vector<Item>& items) {
  CreateObjectList(result.Put());
  for (const Item& i : items) {
    CQKPtr<IProgramItem> item;
    CreateProgramItem(i.title, i.start, 0xFFFFFFFFu, item.Put());
    result->Add(item.Get());
  }
  state = ASYNCPROC_ANSWERED;
}

HRESULT NowStatusQuery::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IGetChannelNowStatus, IAsyncProcBase>(this, iid, out);
}

HRESULT SpecialChannelsQuery::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IGetSpecialChannels, IAsyncProcBase>(this, iid, out);
}

HRESULT SpecialChannelsQuery::GetResult(IObjectList** out) {
  if (!result) return E_UNEXPECTED;
  *out = CQKPtr<IObjectList>(result).Detach();
  return S_OK;
}

// The records carry an empty name; only the id and the end point are scripted.
void SpecialChannelsQuery::Answer(const std::vector<std::pair<std::wstring, ModeEndPoint>>& records) {
  CreateObjectList(result.Put());
  for (const auto& r : records) result->Add(MakeChannelRecord(r.first.c_str(), r.second, L"").Get());
  state = ASYNCPROC_ANSWERED;
}

Channel::Channel(IChannelInformation* record) : info(record) {}

HRESULT Channel::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IChannel, IEntityObjBase>(this, iid, out);
}

// A null permission clears both fields. The name is copied into a string, so a test can read it
// after the permission object is gone.
HRESULT Channel::SetPermissionData(IPermissionData* permission) {
  hasPermission = permission != nullptr;
  const wchar_t* name = L"";
  if (permission) permission->GetName(&name);
  permissionName = name;
  return S_OK;
}

// Queries are kept in the order they were made, so infoQueries[0] is the first one this channel
// was asked for; the two makers below do the same with their own vectors.
HRESULT Channel::CreateGetChannelInfo(IGetChannelInfo** out) {
  CQKPtr<ChannelInfoQuery> q = CreatePooled<ChannelInfoQuery>();
  infoQueries.push_back(q);
  return q->QueryInterface(IGetChannelInfo::Iid(), reinterpret_cast<void**>(out));
}

HRESULT Channel::CreateGetChannelNowStatus(IGetChannelNowStatus** out) {
  CQKPtr<NowStatusQuery> q = CreatePooled<NowStatusQuery>();
  nowStatusQueries.push_back(q);
  return q->QueryInterface(IGetChannelNowStatus::Iid(), reinterpret_cast<void**>(out));
}

HRESULT Channel::CreateGetPlaybill(IGetPlaybill** out) {
  CQKPtr<PlaybillQuery> q = CreatePooled<PlaybillQuery>();
  playbillQueries.push_back(q);
  return q->QueryInterface(IGetPlaybill::Iid(), reinterpret_cast<void**>(out));
}

Station::Station(IStationInformation* record) : info(record) {}

HRESULT Station::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStation, IEntityObjBase>(this, iid, out);
}

HRESULT Station::CreateGetSpecialChannels(IGetSpecialChannels** out) {
  CQKPtr<SpecialChannelsQuery> q = CreatePooled<SpecialChannelsQuery>();
  lookups.push_back(q);
  return q->QueryInterface(IGetSpecialChannels::Iid(), reinterpret_cast<void**>(out));
}

HRESULT PlayChannel::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IPlayChannel, IPlayChannelLeaveNotice>(this, iid, out);
}

// Runs the present state through SetStateAndTell again. With state 5 the sink is called and
// dropped before this returns; with the initial 3 it is kept. A null sink just takes the old one
// back.
HRESULT PlayChannel::SetLeaveSink(IPlayChannelLeaveSink* sink) {
  leaveSink = CQKPtr<IPlayChannelLeaveSink>(sink);
  SetStateAndTell(channelState);
  return S_OK;
}

// The sink is moved out before it is called, so it hears of one leave only: after 4 it is still
// kept, the first 5 calls it, a second 5 finds none. The local pointer also keeps the sink alive
// during the call.
void PlayChannel::SetStateAndTell(uint32_t state) {
  channelState = state;
  if (!leaveSink || (state >= 2 && state <= 4)) return;
  CQKPtr<IPlayChannelLeaveSink> sink = std::move(leaveSink);
  sink->OnPlayChannelLeft();
}

// The call and the extra outputs are noted before the scripted failure, so failing calls count
// too. askedForMore stays set once any call has asked.
HRESULT PlayChannel::GetSampleStatus(uint32_t* windowSize, bool* hasHeader, IdRange* range,
                                     uint32_t* realPackageCount, uint32_t* occupiedCount) {
  ++statusCalls;
  askedForMore = askedForMore || hasHeader != nullptr || range != nullptr || occupiedCount != nullptr;
  if (FAILED(statusResult)) return statusResult;
  if (windowSize) *windowSize = window;
  if (realPackageCount) *realPackageCount = realCount;
  return S_OK;
}

// Decided at each query, so a test may set the url after the play channel was made and handed out.
HRESULT PlayChannelAdv::QueryInterface(const QKIID& iid, void** out) {
  if (!url.empty()) return QkQueryInterface<IPlayChannelAdv, IPlayerUrl>(this, iid, out);
  return QkQueryInterface<IPlayChannelAdv>(this, iid, out);
}

// A scripted failure returns before anything is made, so playChannels holds just the ones that
// were created, in order. The factory is not recorded.
HRESULT Kernel::CreateInstance(const QKCLSID& clsid, const QKIID& iid, void** out) {
  *out = nullptr;
  if (IsEqualQKName(clsid.name, "CStravonFactory!QKCLSID")) {
    if (FAILED(createFactoryResult)) return createFactoryResult;
    return CreatePooledAndQuery<Factory>(iid, out);
  }
  if (IsEqualQKName(clsid.name, "CPlayChannelAdv!QKCLSID")) {
    if (FAILED(createPlayChannelResult)) return createPlayChannelResult;
    CQKPtr<PlayChannelAdv> adv = CreatePooled<PlayChannelAdv>();
    playChannels.push_back(adv);
    return adv->QueryInterface(iid, out);
  }
  return E_NOINTERFACE;
}

// Drops only the record's own references: an object that a client still holds lives on. Counts and
// scripted results stay as they are.
void Kernel::Clear() {
  channels.clear();
  stations.clear();
  playChannels.clear();
}

void Kernel::Reset() {
  Clear();
  createGlobalResult = S_OK;
  createPlayChannelResult = S_OK;
  createFactoryResult = S_OK;
  globalsMade = 0;
  globalsClosed = 0;
  initializes = 0;
  terminates = 0;
}

Kernel& TheKernel() {
  static Kernel* kernel = new Kernel;  // lives until the process ends, like a module's globals
  return *kernel;
}

}  // namespace fake
