/*
 * Implements the scripted fakes: a call generally checks its arguments, then returns the failure
 * the test set in a public field, and only then takes effect. The global hands out a channel, the
 * channel makes play channels, and the station makes lookups, while MakeFakeServer builds servers
 * from the shared Servers() settings. Each maker keeps its own reference to what it hands out, so
 * a test can still script or inspect an object after the player has released it.
 */
#include "stravon/player/tests/playerfakes.h"

#include "shared/pooled.h"
#include "stravon/info/channelinformation.h"
#include "tessory/common/objectlist.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/samplemanager.h"
#include "testing/fakes/nullsamplesink.h"

namespace playertest {

namespace {

// Gives the caller a reference of its own beside the one in held. On failure *out is left
// untouched. An empty holder gives E_UNEXPECTED.
template <class T, class I>
HRESULT HandOut(const CQKPtr<T>& held, I** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!held) return E_UNEXPECTED;
  held->AddRef();
  *out = held.Get();
  return S_OK;
}

}  // namespace

// Play channel.

CFakePlayChannel::CFakePlayChannel() {
  ISampleManager* manager = nullptr;
  CreateSampleManager(&manager);
  m_manager = CQKPtr<ISampleManager>::Adopt(manager);
  m_manager->SetWindow(1u << 20, 10);
}

HRESULT CFakePlayChannel::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IPlayChannel, IXDebugger, IPlayFailure>(this, iid, out);
}

HRESULT CFakePlayChannel::QueryObject(const QKIID* iid, void** out) {
  if (iid == nullptr || out == nullptr) return E_INVALIDARG;
  if (!IsEqualQKIID(*iid, ISampleManager::Iid())) return E_NOINTERFACE;
  // The id matched, so the caller's untyped pointer stands for an ISampleManager pointer and the
  // cast is only a change of spelling.
  return HandOut(m_manager, reinterpret_cast<ISampleManager**>(out));
}

HRESULT CFakePlayChannel::GetChannelState(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (FAILED(stateResult)) return stateResult;
  *out = state;
  return S_OK;
}

HRESULT CFakePlayChannel::Start() {
  ++starts;
  if (FAILED(startResult)) return startResult;
  // A failed start leaves the state as it was. The later move to 3 is made by the test.
  state = 2;
  return S_OK;
}

// Leaves state alone; a test that needs the channel to be leaving sets that itself.
HRESULT CFakePlayChannel::Stop() {
  ++stops;
  return stopResult;
}

HRESULT CFakePlayChannel::Close() {
  ++closes;
  return S_OK;
}

HRESULT CFakePlayChannel::AddServerEntry(const ModeEndPoint* endPoint, ModeEndPoint* bound) {
  if (endPoint == nullptr || bound == nullptr) return E_INVALIDARG;
  if (FAILED(addEntryResult)) return addEntryResult;
  // The bound address is an echo of the asked one, so a port of 0 comes back as 0.
  entries.push_back(*endPoint);
  *bound = *endPoint;
  return S_OK;
}

HRESULT CFakePlayChannel::RemoveServerEntry(const ModeEndPoint*) { return S_FALSE; }

HRESULT CFakePlayChannel::AddSampleSink(ISampleSink* sink) {
  if (sink == nullptr) return E_INVALIDARG;
  if (FAILED(addSinkResult)) return addSinkResult;
  // Success here means the sink is already held, so adding the same one twice is refused.
  if (SUCCEEDED(HasSampleSink(sink))) return E_UNEXPECTED;
  sinks.emplace_back(sink);
  return S_OK;
}

HRESULT CFakePlayChannel::HasSampleSink(ISampleSink* sink) {
  for (const auto& s : sinks) {
    if (s.Get() == sink) return S_OK;
  }
  return E_UNEXPECTED;
}

HRESULT CFakePlayChannel::GetSampleStatus(uint32_t* window, bool* header, IdRange* range, uint32_t* real,
                                          uint32_t* occupied) {
  // A failing reading writes none of the outputs, and a null output is skipped.
  if (FAILED(sampleStatusResult)) return sampleStatusResult;
  if (window != nullptr) *window = windowSize;
  if (header != nullptr) *header = hasHeader;
  if (range != nullptr) *range = IdRange{0, 0};
  if (real != nullptr) *real = realPackageCount;
  if (occupied != nullptr) *occupied = occupiedCount;
  return S_OK;
}

HRESULT CFakePlayChannel::GetStreamStatus(uint32_t* tick, uint32_t* miss) {
  if (FAILED(streamStatusResult)) return streamStatusResult;
  if (tick != nullptr) *tick = stdTick;
  if (miss != nullptr) *miss = 0;
  return S_OK;
}

HRESULT CFakePlayChannel::GetDebugInfo(IStringDictionary**) { return E_NOTIMPL; }

HRESULT CFakePlayChannel::Dump(IStringDictionary* dictionary) {
  dictionary->Set(L"ServiceType", L"Serving");
  return S_OK;
}

CQKPtr<CFakePlayChannel> MakePlayChannel() { return CreatePooled<CFakePlayChannel>(); }

// Channel.

HRESULT CFakeChannel::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IChannel, IEntityObjBase>(this, iid, out);
}

HRESULT CFakeChannel::Start() {
  ++starts;
  return startResult;
}

HRESULT CFakeChannel::Stop() {
  ++stops;
  return S_OK;
}

HRESULT CFakeChannel::Close() {
  ++closes;
  return S_OK;
}

HRESULT CFakeChannel::CreatePlayChannel(IPlayChannel** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (FAILED(createResult)) return createResult;
  // The failure check comes first, so a failed call leaves the queued play channel for the next
  // one.
  CQKPtr<CFakePlayChannel> playChannel = next ? std::move(next) : MakePlayChannel();
  next = nullptr;
  made.push_back(playChannel);
  return HandOut(playChannel, out);
}

CQKPtr<CFakeChannel> MakeChannel() { return CreatePooled<CFakeChannel>(); }

// Global.

HRESULT CFakeGlobal::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IGlobal, IEntityObjBase>(this, iid, out);
}

HRESULT CFakeGlobal::CreateChannel(IChannelInformation* info, IChannel** out) {
  if (info == nullptr || out == nullptr) return E_INVALIDARG;
  // Starts as an empty string so that a GetId that writes nothing still leaves a valid pointer to
  // record.
  const wchar_t* id = L"";
  info->GetId(&id);
  // Recorded before the scripted failure, so refused attempts are listed too.
  createdIds.emplace_back(id);
  if (FAILED(createResult)) return createResult;
  // The channel is kept and reused: two calls record two ids but hand out the same channel.
  if (!channel) channel = MakeChannel();
  return HandOut(channel, out);
}

CQKPtr<CFakeGlobal> MakeGlobal() { return CreatePooled<CFakeGlobal>(); }

// Lookup.

HRESULT CFakeLookup::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IGetSpecialChannels, IAsyncProcBase>(this, iid, out);
}

HRESULT CFakeLookup::GetState(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (FAILED(stateResult)) return stateResult;
  *out = state;
  return S_OK;
}

HRESULT CFakeLookup::Start() {
  if (FAILED(startResult)) return startResult;
  // Only a ready lookup starts, so a second Start fails because the first left it running.
  if (state != ASYNCPROC_READY) return E_UNEXPECTED;
  state = ASYNCPROC_RUNNING;
  return S_OK;
}

HRESULT CFakeLookup::Stop() {
  ++stops;
  // An answered lookup ends as finished and stays so on further stops; a ready or running one
  // becomes idle.
  state = state == ASYNCPROC_ANSWERED || state == ASYNCPROC_FINISHED ? ASYNCPROC_FINISHED : ASYNCPROC_IDLE;
  return S_OK;
}

HRESULT CFakeLookup::Reset() {
  ++resets;
  // Going through Stop raises both counters. The state ends finished or idle, not ready, and ids
  // and result are kept.
  Stop();
  return S_OK;
}

HRESULT CFakeLookup::AddChannelId(const wchar_t* id) {
  ids.emplace_back(id != nullptr ? id : L"");
  return S_OK;
}

// Fails with E_UNEXPECTED until Answer has made a list; the state is not consulted.
HRESULT CFakeLookup::GetResult(IObjectList** out) { return HandOut(result, out); }

// Starts a new list each time, so answers do not add up. No ids gives an empty list, which
// GetResult still hands out with S_OK. The ids are not compared with those asked for.
void CFakeLookup::Answer(const std::vector<std::wstring>& answerIds) {
  CreateObjectList(result.Put());
  for (const std::wstring& id : answerIds) {
    CQKPtr<IChannelInformation> info;
    CreateChannelInformation(info.Put());
    info->SetId(id.c_str());
    result->Add(info.Get());
  }
  // Set last, so whoever sees the answered state finds the result complete.
  state = ASYNCPROC_ANSWERED;
}

// Station.

HRESULT CFakeStation::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IStation, IEntityObjBase>(this, iid, out);
}

HRESULT CFakeStation::CreateGetSpecialChannels(IGetSpecialChannels** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (FAILED(createResult)) return createResult;
  lookup = CreatePooled<CFakeLookup>();
  // Copied at creation: changing lookupStartResult later affects only lookups made afterwards.
  lookup->startResult = lookupStartResult;
  return HandOut(lookup, out);
}

CQKPtr<CFakeStation> MakeStation() { return CreatePooled<CFakeStation>(); }

// Media player server.

HRESULT CFakeServer::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IMediaPlayerServer>(this, iid, out);
}

HRESULT CFakeServer::Start(const IpEndPoint* endPoint) {
  if (endPoint == nullptr) return E_INVALIDARG;
  // Kept even when the start fails, so a test can check which address was asked for.
  asked = *endPoint;
  if (FAILED(startResult)) return startResult;
  started = true;
  return S_OK;
}

HRESULT CFakeServer::Stop() {
  ++stops;
  started = false;
  return S_OK;
}

HRESULT CFakeServer::GetEndPoint(IpEndPoint* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!started) return E_UNEXPECTED;
  *out = IpEndPoint{0x7F000001u, asked.port == 0 ? uint16_t{40001} : asked.port};
  return S_OK;
}

HRESULT CFakeServer::IsPlayed(bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!started) return E_UNEXPECTED;
  *out = played;
  return playedResult;
}

CQKPtr<ISampleSink> MakeSink() { return CreatePooled<testfakes::CNullSampleSink>(); }

// One instance serves the whole test process, so the fixture resets it in SetUp and clears made in
// TearDown to keep tests apart.
FakeServers& Servers() {
  static FakeServers servers;
  return servers;
}

HRESULT MakeFakeServer(IPlayChannel* playChannel, IMediaPlayerServer** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (FAILED(Servers().makeResult)) return Servers().makeResult;
  CQKPtr<CFakeServer> server = CreatePooled<CFakeServer>();
  // The settings are copied now; a server already made is changed through its own fields, as tests
  // do with Server()->played.
  server->startResult = Servers().startResult;
  server->played = Servers().played;
  // This reference keeps the play channel alive as long as the server, which Servers().made holds
  // until it is cleared.
  server->playChannel = CQKPtr<IPlayChannel>(playChannel);
  Servers().made.push_back(server);
  return HandOut(server, out);
}

}  // namespace playertest
