// Scriptable stand-ins for the kernel objects a kernel session uses: the
// root factory, the global object, stations and channels with their
// queries, and the player's play channel. Information records, lists and
// dictionaries are the real ones. Everything made is kept in FakeKernel so
// a test can answer queries, move the play state and read what was asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/iasyncproc.h"
#include "shared/ientityobjects.h"
#include "shared/iinformation.h"
#include "shared/iplaychannel.h"
#include "shared/iplaychanneladv.h"
#include "shared/iplaychannelleave.h"
#include "shared/iplayerurl.h"
#include "shared/istationqueries.h"
#include "shared/istravonfactory.h"
#include "shared/pooled.h"
#include "zeptractrl/session/kernelmodule.h"

namespace fake {

// The IAsyncProcBase part of every fake query: state 1 when made, 2 once
// started; the test answers (3) or fails (0) it.
template <class I>
class Query : public I {
 public:
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT GetState(uint32_t* out) override {
    *out = state;
    return S_OK;
  }
  HRESULT Start() override {
    if (state != ASYNCPROC_READY) return E_UNEXPECTED;
    if (FAILED(startResult)) return startResult;
    state = ASYNCPROC_RUNNING;
    ++starts;
    return S_OK;
  }
  HRESULT Stop() override {
    ++stops;
    if (state == ASYNCPROC_ANSWERED) state = ASYNCPROC_FINISHED;
    else if (state != ASYNCPROC_FINISHED) state = ASYNCPROC_IDLE;
    return S_OK;
  }
  HRESULT Reset() override { return Stop(); }

  void Fail() { state = ASYNCPROC_IDLE; }

  uint32_t state = ASYNCPROC_READY;
  HRESULT startResult = S_OK;
  int starts = 0;
  int stops = 0;
};

class ChannelInfoQuery : public Query<IGetChannelInfo> {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetResult(IChannelInformation** out) override;
  HRESULT Clone(IGetChannelInfo**) override { return E_NOTIMPL; }
  // Answers with a record of this id and end point.
  void Answer(const wchar_t* id, const ModeEndPoint& endPoint, const wchar_t* name = L"");

  CQKPtr<IChannelInformation> result;
};

class PlaybillQuery : public Query<IGetPlaybill> {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetResult(IObjectList** out) override;
  HRESULT Clone(IGetPlaybill**) override { return E_NOTIMPL; }
  struct Item {
    const wchar_t* title;
    uint32_t start;
  };
  void Answer(const std::vector<Item>& items);

  CQKPtr<IObjectList> result;
};

class NowStatusQuery : public Query<IGetChannelNowStatus> {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetResult(uint32_t* out) override {
    *out = count;
    return S_OK;
  }
  void Answer(uint32_t clients) {
    count = clients;
    state = ASYNCPROC_ANSWERED;
  }

  uint32_t count = 0;
};

class SpecialChannelsQuery : public Query<IGetSpecialChannels> {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT AddChannelId(const wchar_t* id) override {
    ids.push_back(id ? id : L"");
    return S_OK;
  }
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetResult(IObjectList** out) override;
  HRESULT Clone(IGetSpecialChannels**) override { return E_NOTIMPL; }
  // Answers with one record per (id, end point); none gives an empty list.
  void Answer(const std::vector<std::pair<std::wstring, ModeEndPoint>>& records);

  std::vector<std::wstring> ids;
  CQKPtr<IObjectList> result;
};

class Channel : public IChannel {
 public:
  explicit Channel(IChannelInformation* info);
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Close() override {
    ++closes;
    return S_OK;
  }
  HRESULT SetPermissionData(IPermissionData* permission) override;
  HRESULT CreateGetChannelInfo(IGetChannelInfo** out) override;
  HRESULT CreateGetChannelNowStatus(IGetChannelNowStatus** out) override;
  HRESULT CreateGetPlaybill(IGetPlaybill** out) override;
  HRESULT CreatePlayChannel(IPlayChannel**) override { return E_NOTIMPL; }

  CQKPtr<IChannelInformation> info;  // the clone the global made it from
  std::wstring permissionName;
  bool hasPermission = false;
  int closes = 0;
  std::vector<CQKPtr<ChannelInfoQuery>> infoQueries;
  std::vector<CQKPtr<PlaybillQuery>> playbillQueries;
  std::vector<CQKPtr<NowStatusQuery>> nowStatusQueries;
};

class Station : public IStation {
 public:
  explicit Station(IStationInformation* info);
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Close() override {
    ++closes;
    return S_OK;
  }
  HRESULT SetPermissionData(IPermissionData*) override { return S_OK; }
  HRESULT CreateGetUniversalInfo(IGetUniversalInfo**) override { return E_NOTIMPL; }
  HRESULT CreateGetStations(IGetStations**) override { return E_NOTIMPL; }
  HRESULT CreateGetStationInfo(IGetStationInfo**) override { return E_NOTIMPL; }
  HRESULT CreateGetStationNowStatus(IQKUnknown**) override { return E_NOINTERFACE; }
  HRESULT CreateGetChannels(IGetChannels**) override { return E_NOTIMPL; }
  HRESULT CreateGetSpecialChannels(IGetSpecialChannels** out) override;

  CQKPtr<IStationInformation> info;
  int closes = 0;
  std::vector<CQKPtr<SpecialChannelsQuery>> lookups;
};

// A play channel that only reports its sample status.
class PlayChannel : public IPlayChannel, public IPlayChannelLeaveNotice {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT QueryObject(const QKIID*, void**) override { return E_NOINTERFACE; }
  HRESULT GetChannelState(uint32_t* out) override {
    *out = channelState;
    return S_OK;
  }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT AddServerEntry(const ModeEndPoint*, ModeEndPoint*) override { return E_NOTIMPL; }
  HRESULT RemoveServerEntry(const ModeEndPoint*) override { return E_NOTIMPL; }
  HRESULT AddSampleSink(ISampleSink*) override { return E_NOTIMPL; }
  HRESULT HasSampleSink(ISampleSink*) override { return E_UNEXPECTED; }
  HRESULT GetSampleStatus(uint32_t* windowSize, bool* hasHeader, IdRange* range, uint32_t* realPackageCount,
                          uint32_t* occupiedCount) override;
  HRESULT GetStreamStatus(uint32_t*, uint32_t*) override { return E_UNEXPECTED; }
  // Kept until the state is set to one past leaving by SetStateAndTell;
  // called at once when it is one already.
  HRESULT SetLeaveSink(IPlayChannelLeaveSink* sink) override;
  // As the kernel's leave phase does (on its own thread): the state, then
  // the leave sink when the state is none of entering, in and leaving.
  void SetStateAndTell(uint32_t state);

  uint32_t channelState = 3;  // in the channel
  CQKPtr<IPlayChannelLeaveSink> leaveSink;
  uint32_t window = 0;
  uint32_t realCount = 0;
  HRESULT statusResult = S_OK;
  int statusCalls = 0;
  bool askedForMore = false;  // an output beyond window size and real count was asked for
};

class PlayChannelAdv : public IPlayChannelAdv, public IPlayerUrl {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  // Answers IPlayerUrl (with `url`) only when `url` is not empty.
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT GetPlayerUrl(wchar_t* text, uint32_t* length) override {
    return CopyPlayerUrl(url.data(), static_cast<uint32_t>(url.size()), text, length);
  }
  std::wstring url;
  HRESULT SetPlayerServerPort(uint16_t) override { return S_OK; }
  HRESULT AddServerEntry(const ModeEndPoint* endPoint) override {
    entries.push_back(*endPoint);
    return S_OK;
  }
  HRESULT AddSampleSink(ISampleSink*) override { return S_OK; }
  HRESULT Init(IGlobal*, IStation*, const wchar_t*, IQKUnknown*) override { return S_OK; }
  HRESULT SetChannel(IGlobal* g, IChannel* c) override {
    global = CQKPtr<IGlobal>(g);
    channel = CQKPtr<IChannel>(c);
    return S_OK;
  }
  HRESULT GetPlayerServerPort(uint16_t* out) override {
    *out = port;
    return portResult;
  }
  HRESULT GetGlobal(IGlobal**) override { return E_NOTIMPL; }
  HRESULT GetStation(IStation**) override { return E_NOTIMPL; }
  HRESULT GetChannel(IChannel**) override { return E_NOTIMPL; }
  HRESULT GetPlayChannel(IPlayChannel** out) override {
    *out = CQKPtr<IPlayChannel>(playChannel).Detach();
    return playChannel ? S_OK : E_UNEXPECTED;
  }
  HRESULT Start() override {
    ++starts;
    return S_OK;
  }
  HRESULT Stop() override {
    ++stops;
    return S_OK;
  }
  // The kernel steps its play in these two: with `failOnStep` set, the play
  // fails there with that code (its state stopped, the call failing).
  HRESULT GetState(uint32_t* out) override {
    if (Step()) return E_FAIL;
    *out = state;
    return S_OK;
  }
  HRESULT GetProgress(uint32_t* out) override {
    if (Step()) return E_FAIL;
    *out = progress;
    return S_OK;
  }
  bool Step() {
    if (failOnStep == 0) return false;
    errorCode = failOnStep;
    failOnStep = 0;
    state = PLAYADV_STOPPED;
    ++failedSteps;
    return true;
  }
  HRESULT GetErrorCode(uint32_t* out) override {
    *out = errorCode;
    return S_OK;
  }

  CQKPtr<IGlobal> global;
  CQKPtr<IChannel> channel;
  std::vector<ModeEndPoint> entries;
  uint32_t state = PLAYADV_STOPPED;
  uint32_t errorCode = 0;
  uint32_t progress = 0;
  uint32_t failOnStep = 0;
  int failedSteps = 0;
  uint16_t port = 0;
  HRESULT portResult = S_OK;
  CQKPtr<IPlayChannel> playChannel;  // handed out by GetPlayChannel when set
  int starts = 0;
  int stops = 0;
};

// Everything the fakes made and what the test scripts.
struct Kernel {
  HRESULT createGlobalResult = S_OK;
  HRESULT createPlayChannelResult = S_OK;
  HRESULT createFactoryResult = S_OK;
  int globalsMade = 0;
  int globalsClosed = 0;
  std::vector<CQKPtr<Channel>> channels;
  std::vector<CQKPtr<Station>> stations;
  std::vector<CQKPtr<PlayChannelAdv>> playChannels;
  int initializes = 0;
  int terminates = 0;

  // The kernel's CreateInstance: the factory and the play channel.
  HRESULT CreateInstance(const QKCLSID& clsid, const QKIID& iid, void** out);
  // Every reference the record keeps dropped.
  void Clear();
  // Back to a new record: references dropped, scripted results S_OK and
  // every count 0 (a test that used the record leaves it so).
  void Reset();
};
Kernel& TheKernel();

// A kernel module over TheKernel() for a session, counting its uses there.
class KernelModule final : public IKernelModule {
 public:
  HRESULT Load(const wchar_t*) override {
    if (FAILED(loadResult)) return loadResult;
    ++TheKernel().initializes;
    return S_OK;
  }
  HRESULT CreateInstance(const QKCLSID& clsid, const QKIID& iid, void** out) override {
    return TheKernel().CreateInstance(clsid, iid, out);
  }
  HRESULT Terminate() override {
    ++TheKernel().terminates;
    return S_OK;
  }

  HRESULT loadResult = S_OK;
};

}  // namespace fake
