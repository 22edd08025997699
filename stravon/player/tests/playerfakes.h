// Test doubles around CPlayChannelAdv: a global object, a station, a
// channel, a channel lookup, a play channel and a media player server, each
// scriptable to fail and recording what it was asked.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "shared/ientityobjects.h"
#include "shared/iinformation.h"
#include "shared/imediaplayerserver.h"
#include "shared/iplaychannel.h"
#include "shared/playerrors.h"
#include "shared/isamplemanager.h"
#include "shared/istationqueries.h"
#include "shared/ixdebugger.h"
#include "shared/qkptr.h"

namespace playertest {

// A play channel whose state and readings the test sets. It holds a real
// sample manager for QueryObject, so a real media player server can read it.
class CFakePlayChannel : public IPlayChannel, public IXDebugger, public IPlayFailure {
 public:
  QK_COUNTED_ACROSS_INTERFACES

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT QueryObject(const QKIID* iid, void** out) override;
  HRESULT GetChannelState(uint32_t* out) override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Close() override;
  HRESULT AddServerEntry(const ModeEndPoint* endPoint, ModeEndPoint* bound) override;
  HRESULT RemoveServerEntry(const ModeEndPoint* endPoint) override;
  HRESULT AddSampleSink(ISampleSink* sink) override;
  HRESULT HasSampleSink(ISampleSink* sink) override;
  HRESULT GetSampleStatus(uint32_t* windowSize, bool* hasHeader, IdRange* range, uint32_t* realPackageCount,
                          uint32_t* occupiedCount) override;
  HRESULT GetStreamStatus(uint32_t* stdTick, uint32_t* missPackageCount) override;

  HRESULT GetDebugInfo(IStringDictionary** out) override;
  HRESULT Dump(IStringDictionary* dictionary) override;

  uint32_t GetFailureCode() override { return failureCode; }

  // Script.
  std::atomic<uint32_t> state{1};
  std::atomic<uint32_t> failureCode{0};
  // Start moves the state to 2 (entering) when it succeeds.
  HRESULT startResult = S_OK;
  HRESULT stopResult = S_OK;
  HRESULT stateResult = S_OK;
  HRESULT addEntryResult = S_OK;
  HRESULT addSinkResult = S_OK;
  HRESULT sampleStatusResult = S_OK;
  HRESULT streamStatusResult = S_OK;
  uint32_t windowSize = 100;
  bool hasHeader = false;
  uint32_t realPackageCount = 0;
  uint32_t occupiedCount = 0;
  uint32_t stdTick = 0;

  // Record.
  std::vector<ModeEndPoint> entries;
  std::vector<CQKPtr<ISampleSink>> sinks;
  int starts = 0;
  int stops = 0;
  int closes = 0;

  ISampleManager* Manager() const { return m_manager.Get(); }

 protected:
  CFakePlayChannel();
  ~CFakePlayChannel() = default;

 private:
  CQKPtr<ISampleManager> m_manager;
};

CQKPtr<CFakePlayChannel> MakePlayChannel();

// A channel whose CreatePlayChannel hands out fresh fake play channels (or
// the one the test queued) and keeps them.
class CFakeChannel : public IChannel {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Close() override;
  HRESULT SetPermissionData(IPermissionData*) override { return E_NOTIMPL; }
  HRESULT CreateGetChannelInfo(IGetChannelInfo**) override { return E_NOTIMPL; }
  HRESULT CreateGetChannelNowStatus(IGetChannelNowStatus**) override { return E_NOTIMPL; }
  HRESULT CreateGetPlaybill(IGetPlaybill**) override { return E_NOTIMPL; }
  HRESULT CreatePlayChannel(IPlayChannel** out) override;

  HRESULT createResult = S_OK;
  HRESULT startResult = S_OK;
  // Used (and cleared) by the next CreatePlayChannel instead of a new one.
  CQKPtr<CFakePlayChannel> next;
  std::vector<CQKPtr<CFakePlayChannel>> made;
  int starts = 0;
  int stops = 0;
  int closes = 0;

  CFakePlayChannel* Last() const { return made.empty() ? nullptr : made.back().Get(); }

 protected:
  ~CFakeChannel() = default;
};

CQKPtr<CFakeChannel> MakeChannel();

// A global object that makes fake channels from channel information.
class CFakeGlobal : public IGlobal {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT CreateStation(IStationInformation*, IStation**) override { return E_NOTIMPL; }
  HRESULT CreateChannel(IChannelInformation* info, IChannel** out) override;

  HRESULT createResult = S_OK;
  // The channel CreateChannel hands out (one is made when unset).
  CQKPtr<CFakeChannel> channel;
  std::vector<std::wstring> createdIds;

 protected:
  ~CFakeGlobal() = default;
};

CQKPtr<CFakeGlobal> MakeGlobal();

// The lookup of channels by id: its state and result are set by the test.
class CFakeLookup : public IGetSpecialChannels {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT GetState(uint32_t* out) override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Reset() override;
  HRESULT Unused1() override { return E_NOINTERFACE; }
  HRESULT AddChannelId(const wchar_t* id) override;
  HRESULT Unused2() override { return E_NOINTERFACE; }
  HRESULT GetResult(IObjectList** out) override;
  HRESULT Clone(IGetSpecialChannels**) override { return E_NOTIMPL; }

  // Answers with one channel information per id given.
  void Answer(const std::vector<std::wstring>& ids);

  uint32_t state = ASYNCPROC_READY;
  HRESULT stateResult = S_OK;
  HRESULT startResult = S_OK;
  CQKPtr<IObjectList> result;
  std::vector<std::wstring> ids;
  int stops = 0;
  int resets = 0;

 protected:
  ~CFakeLookup() = default;
};

// A station whose lookups are fake (the last one made is kept).
class CFakeStation : public IStation {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT QueryObject(const QKIID&, void**) override { return E_NOINTERFACE; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT SetPermissionData(IPermissionData*) override { return E_NOTIMPL; }
  HRESULT CreateGetUniversalInfo(IGetUniversalInfo**) override { return E_NOTIMPL; }
  HRESULT CreateGetStations(IGetStations**) override { return E_NOTIMPL; }
  HRESULT CreateGetStationInfo(IGetStationInfo**) override { return E_NOTIMPL; }
  HRESULT CreateGetStationNowStatus(IQKUnknown**) override { return E_NOINTERFACE; }
  HRESULT CreateGetChannels(IGetChannels**) override { return E_NOTIMPL; }
  HRESULT CreateGetSpecialChannels(IGetSpecialChannels** out) override;

  HRESULT createResult = S_OK;
  HRESULT lookupStartResult = S_OK;
  CQKPtr<CFakeLookup> lookup;

 protected:
  ~CFakeStation() = default;
};

CQKPtr<CFakeStation> MakeStation();

// A media player server that only answers what the test sets.
class CFakeServer : public IMediaPlayerServer {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Start(const IpEndPoint* endPoint) override;
  HRESULT Stop() override;
  HRESULT GetEndPoint(IpEndPoint* out) override;
  HRESULT IsPlayed(bool* out) override;

  HRESULT startResult = S_OK;
  bool played = false;
  HRESULT playedResult = S_OK;  // a failure: the server cannot feed the player
  bool started = false;
  int stops = 0;
  IpEndPoint asked = kNullIpEndPoint;
  CQKPtr<IPlayChannel> playChannel;

 protected:
  ~CFakeServer() = default;
};

// A sink that takes everything and does nothing.
CQKPtr<ISampleSink> MakeSink();

// The maker handed to CPlayChannelAdv::SetMediaPlayerServerMaker: every
// server it makes is a CFakeServer with the settings of Servers(),
// recorded in Servers().made.
struct FakeServers {
  HRESULT makeResult = S_OK;
  HRESULT startResult = S_OK;
  bool played = false;
  std::vector<CQKPtr<CFakeServer>> made;
};
FakeServers& Servers();
HRESULT MakeFakeServer(IPlayChannel* playChannel, IMediaPlayerServer** out);

}  // namespace playertest
