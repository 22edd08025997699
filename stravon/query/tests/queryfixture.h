// The getter tests' fixture: the server conversation fixture (a fake
// channel server on loopback, a channel core and its channel session) plus
// a station core and station session at the same server, and the session
// providers the getters are bound with.
#pragma once

#include <vector>

#include "shared/buffer.h"
#include "stravon/info/stationinformation.h"
#include "stravon/query/channelgetters.h"
#include "stravon/query/universalinfo.h"
#include "testing/servers/tests/kernelfixture.h"

namespace querytest {

class CSessionSource : public IChannelSessionSource, public IStationSessionSource {
 public:
  QK_COUNTED_ACROSS_INTERFACES
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IChannelSessionSource, IStationSessionSource>(this, iid, out);
  }
  HRESULT GetChannelSession(CChannelSession** out) override {
    if (!channel) return E_UNEXPECTED;
    *out = CQKPtr<CChannelSession>(channel).Detach();
    return S_OK;
  }
  HRESULT GetStationSession(CStationSession** out) override {
    if (!station) return E_UNEXPECTED;
    *out = CQKPtr<CStationSession>(station).Detach();
    return S_OK;
  }
  CQKPtr<CChannelSession> channel;
  CQKPtr<CStationSession> station;
};

using fakeservers::MembersOf;

class Getters : public fakeservers::KernelServers {
 protected:
  void SetUp() override {
    KernelServers::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(S_OK, CreateStationInformation(stationInfo.Put()));
    const ModeEndPoint at{EPM_TCP, 0x7F000001u, server->Port()};
    stationInfo->SetEndPoint(&at);
    station = CreatePooled<CStationCore>();
    ASSERT_EQ(S_OK, station->Init(global.Get(), stationInfo.Get()));
    ASSERT_EQ(S_OK, CreateStationSession(&stationSession));
    ASSERT_EQ(S_OK, stationSession->Attach(station.Get()));
    source = CreatePooled<CSessionSource>();
    source->channel = session;
    source->station = stationSession;
  }
  void TearDown() override {
    if (stationSession) stationSession->Close();
    stationSession = nullptr;
    if (station) station->Close();
    source = nullptr;
    KernelServers::TearDown();
  }

  // Ticks until the getter leaves state 2; its final state.
  uint32_t RunToEnd(IAsyncProcBase* getter) {
    uint32_t state = ASYNCPROC_RUNNING;
    EXPECT_TRUE(TickUntil([&] {
      getter->GetState(&state);
      return state != ASYNCPROC_RUNNING;
    }));
    return state;
  }

  CQKPtr<IStationInformation> stationInfo;
  CQKPtr<CStationCore> station;
  CQKPtr<CStationSession> stationSession;
  CQKPtr<CSessionSource> source;
};

}  // namespace querytest
