// The kernel's server conversations over the real transport on loopback:
// the channel session's handshake with a fake channel server (good,
// refused, with a foreign echo, cut, held), the UDP heartbeat that the
// handshake asks for arriving at a heartbeat sink, and a service report
// answered by the same server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "fabrion/communicationcenter.h"
#include "fabrion/communicationfactory.h"
#include "fabrion/requestcomm.h"
#include "fabrion/threadbody.h"
#include "platform/net/winsock.h"
#include "shared/iconnecter.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "stravon/core/heartbeat/heartbeator.h"
#include "stravon/core/heartbeat/servicereport.h"
#include "stravon/core/net/headerfill.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/session/serversession.h"
#include "stravon/info/channelinformation.h"
#include "testing/servers/fakekernelserver.h"
#include "testing/servers/udpheartbeatsink.h"

using namespace fakeservers;

namespace {

std::wstring BinFolder() {
  const std::string utf8 = ZEP_BIN_DIR;
  return std::wstring(utf8.begin(), utf8.end());
}

CQKPtr<CThreadBody>& TheBody() {
  static CQKPtr<CThreadBody> body;
  return body;
}

HRESULT MakeRequestComm(ICommunicationCenter* center, int32_t type, const IpEndPoint& target, IComm** out) {
  return CreateRequestComm(TheBody().Get(), center, type, target, nullptr, nullptr, out, 1, 1);
}

// The play channel as the heartbeat sees it, over a real channel session.
class CSessionOwner : public IHeartbeatOwner {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IHeartbeatOwner>(this, iid, out);
  }
  uint32_t GetServiceType() override { return serviceType; }
  HRESULT CopyChannelHandshake(CChannelHandshakeResponse* out) override { return session->CopyHandshake(out); }
  HRESULT FillPlayChannelHeader(CMsgRequestHeader* request) override {
    return FillRequestHeaderFromEntity(request, play.Get());
  }
  HRESULT GetServerEntryManager(IServerEntryManager** out) override {
    *out = nullptr;
    return S_OK;
  }
  HRESULT GetThreadBody(IThreadBody** out) override {
    *out = CQKPtr<IThreadBody>(TheBody().Get()).Detach();
    return S_OK;
  }
  uint32_t serviceType = SERVICE_TYPE_CHARGING;
  CQKPtr<CChannelSession> session;
  CQKPtr<CPlayChannelCore> play;
};

class KernelServers : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"Wirespan.dll", BinFolder().c_str()));
    ASSERT_EQ(S_OK, CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                         connecter.PutVoid()));
    ASSERT_EQ(S_OK, connecter->Start(1));
    ASSERT_EQ(S_OK, CreateCommunicationCenter(center.Put()));
    CQKPtr<ICommunicationFactory> factory;
    ASSERT_EQ(S_OK, CreateCommunicationFactory(connecter.Get(), factory.Put()));
    ASSERT_EQ(S_OK, center->RegisterFactory(16, factory.Get()));
    TheBody() = CreatePooled<CThreadBody>();
    SetNetLinks(connecter.Get(), &MakeRequestComm);

    server = MakeFakeKernelServer();
    ASSERT_EQ(S_OK, server->Open(connecter.Get()));
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, global->Build(TheBody().Get(), center.Get()));
    ASSERT_EQ(S_OK, CreateChannelInformation(info.Put()));
    const ModeEndPoint at{EPM_TCP, 0x7F000001u, server->Port()};
    info->SetEndPoint(&at);
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), info.Get()));
    ASSERT_EQ(S_OK, CreateChannelSession(&session));
    ASSERT_EQ(S_OK, session->Attach(channel.Get()));
  }
  void TearDown() override {
    if (session) session->Close();
    session = nullptr;
    if (channel) channel->Close();
    if (TheBody()) TheBody()->Clear();
    if (global) global->Teardown();
    if (server) server->Close();
    server = nullptr;
    SetNetLinks(nullptr, nullptr);
    if (center) center->Clear();
    if (connecter) connecter->Stop();
    connecter = nullptr;
    TheBody() = nullptr;
    EXPECT_EQ(S_OK, TerminateModule(L"Wirespan.dll"));
    WSACleanup();
  }

  // Ticks the thread body (as worker 0 would) until `done` or 10 s pass.
  bool TickUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      TheBody()->OnTick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Takes a use and ticks until the first answer is in; its IsReady.
  HRESULT Handshake() {
    session->AddHandshakeUse();
    bool ready = false;
    HRESULT hr = S_FALSE;
    EXPECT_TRUE(TickUntil([&] {
      hr = session->IsReady(&ready);
      return hr != S_FALSE;
    }));
    return hr;
  }

  CQKPtr<IConnecter> connecter;
  CQKPtr<ICommunicationCenter> center;
  CQKPtr<CFakeKernelServer> server;
  CQKPtr<CGlobalCore> global;
  CQKPtr<IChannelInformation> info;
  CQKPtr<CChannelCore> channel;
  CQKPtr<CChannelSession> session;
};

TEST_F(KernelServers, ChannelHandshake) {
  server->SetSession(L"srv-session", 42);
  server->SetObservedAddress(0x7F000001u);
  ASSERT_EQ(S_OK, Handshake());
  EXPECT_EQ(1u, server->SeenCount(41));
  EXPECT_EQ(L"srv-session", channel->GetSessionText());
  EXPECT_EQ(42u, channel->GetSessionNumber());
  CChannelHandshakeResponse copy;
  ASSERT_EQ(S_OK, session->CopyHandshake(&copy));
  EXPECT_EQ(0x7F000001u, copy.ObservedAddress.Address.Get());

  // The request told the server the local address toward it.
  CChannelHandshakeRequest request;
  const SeenRequest seen = server->Seen().front();
  ASSERT_TRUE(request.ReadFrom(seen.body.data(), seen.body.size()));
  EXPECT_EQ(0x7F000001u, request.LocalAddresses.ChosenAddress.Get());
  const GUID id = channel->Id();
  EXPECT_EQ(0, std::memcmp(&id, &request.RequesterId.Get(), sizeof(GUID)));
}

TEST_F(KernelServers, FailedHandshakeAnswers) {
  for (Reply reply : {Reply::kNonZeroResult, Reply::kForeignEcho, Reply::kTruncated}) {
    SCOPED_TRACE(static_cast<int>(reply));
    server->SetScript(41, Script{reply, 5});
    EXPECT_EQ(E_FAIL, Handshake());
    EXPECT_EQ(L"", channel->GetSessionText());
    session->ReleaseHandshakeUse();
  }
}

TEST_F(KernelServers, HeldAnswerKeepsTheSessionWaiting) {
  server->SetScript(41, Script{Reply::kHeld, 0});
  session->AddHandshakeUse();
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(41) == 1; }));
  for (int i = 0; i < 30; ++i) TheBody()->OnTick();
  bool ready = true;
  EXPECT_EQ(S_FALSE, session->IsReady(&ready));
  EXPECT_EQ(1u, server->ReleaseHeld());
  ASSERT_TRUE(TickUntil([&] { return session->IsReady(&ready) != S_FALSE; }));
  EXPECT_EQ(S_OK, session->IsReady(&ready));
}

TEST_F(KernelServers, HeartbeatGoesWhereTheHandshakeSays) {
  CUdpHeartbeatSink sink;
  ASSERT_NE(0, sink.Port());
  server->SetHeartbeat(sink.EndPoint(), 60000, {SERVICE_TYPE_OVERLOADING});
  ASSERT_EQ(S_OK, Handshake());

  auto owner = CreatePooled<CSessionOwner>();
  owner->session = session;
  owner->play = CreatePooled<CPlayChannelCore>();
  ASSERT_EQ(S_OK, owner->play->InitIdentity(channel.Get(), true));
  CQKPtr<CHeartbeator> heartbeat;
  ASSERT_EQ(S_OK, CreateHeartbeator(&heartbeat));
  ASSERT_EQ(S_OK, heartbeat->Start(owner.Get()));
  const std::vector<SeenHeartbeat> got = sink.Collect(5000);
  ASSERT_EQ(1u, got.size());
  EXPECT_TRUE(got[0].checksumGood);
  EXPECT_TRUE(got[0].bodyRead);
  EXPECT_EQ(kHeartbeatCode, got[0].header.code);
  EXPECT_EQ(SERVICE_TYPE_CHARGING, got[0].serviceType);
  EXPECT_EQ(0x7F000001u, got[0].chosenAddress);
  heartbeat->Stop();
  owner->play->Close();
}

TEST_F(KernelServers, ServiceReportAnswered) {
  ASSERT_EQ(S_OK, Handshake());
  auto play = CreatePooled<CPlayChannelCore>();
  ASSERT_EQ(S_OK, play->InitIdentity(channel.Get(), true));
  CQKPtr<IComm> comm;
  ASSERT_EQ(S_OK, channel->GetCommunication(comm.Put()));
  server->SetScript(48, Script{Reply::kNonZeroResult, 3});
  CQKPtr<CServiceReportTask> task;
  ASSERT_EQ(S_OK, SendServiceReport(play.Get(), comm.Get(), SERVICE_TYPE_SERVING, nullptr, &task));
  int32_t state = NETTASK_RUNNING;
  ASSERT_TRUE(TickUntil([&] {
    task->GetState(&state);
    return state != NETTASK_RUNNING;
  }));
  // Any readable answer counts, whatever its Result.
  EXPECT_EQ(NETTASK_DONE, state);
  EXPECT_EQ(3u, task->Response().Result.Get());
  ASSERT_EQ(1u, server->SeenCount(48));
  CServiceReportRequest request;
  SeenRequest seen;
  for (const SeenRequest& r : server->Seen())
    if (r.code == 48) seen = r;
  ASSERT_TRUE(request.ReadFrom(seen.body.data(), seen.body.size()));
  EXPECT_EQ(SERVICE_TYPE_SERVING, request.Entries.ServiceType.Get());
  EXPECT_STREQ(L"fake-session", request.SessionText.GetText()) << "the play channel asks under the session";
  play->Close();
}

}  // namespace
