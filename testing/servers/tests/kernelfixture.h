// The fixture of the server conversation tests: the real transport
// module with a communication center and a thread body that the test
// ticks, a fake channel server on loopback, and a channel core with its
// channel session pointed at that server.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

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
#include "testing/waitfor.h"
#include "testing/binfolder.h"

namespace fakeservers {

// A function-local static in an inline function, so every source file that includes this header
// shares one body. It is handed out by reference so that SetUp can assign it and TearDown can
// empty it; between tests it is null.
inline CQKPtr<CThreadBody>& TheBody() {
  static CQKPtr<CThreadBody> body;
  return body;
}

// Installed through SetNetLinks as a plain function pointer, which cannot carry the fixture with
// it; that is why the body comes from TheBody. The body is looked up at each call, so the link may
// only be used while a test has one set.
inline HRESULT MakeRequestComm(ICommunicationCenter* center, int32_t type, const IpEndPoint& target, IComm** out) {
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
  // The temporary pointer takes a reference of its own and Detach passes it to the caller, so the
  // member's reference stays untouched. With no entries set, the caller gets null along with S_OK.
  HRESULT GetServerEntryManager(IServerEntryManager** out) override {
    *out = CQKPtr<IServerEntryManager>(entries.Get()).Detach();
    return S_OK;
  }
  HRESULT GetThreadBody(IThreadBody** out) override {
    *out = CQKPtr<IThreadBody>(TheBody().Get()).Detach();
    return S_OK;
  }
  uint32_t serviceType = SERVICE_TYPE_CHARGING;
  // The test fills these in before it starts a heartbeat. The session is dereferenced without a
  // check, so it must be set; entries may stay null for a channel without listeners.
  CQKPtr<CChannelSession> session;
  CQKPtr<CPlayChannelCore> play;
  CQKPtr<IServerEntryManager> entries;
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
    // The body has to exist before the next line installs MakeRequestComm, which reads it, and
    // before the global core is built on it.
    TheBody() = CreatePooled<CThreadBody>();
    SetNetLinks(connecter.Get(), &MakeRequestComm);

    server = MakeFakeKernelServer();
    ASSERT_EQ(S_OK, server->Open(connecter.Get()));
    global = CreatePooled<CGlobalCore>();
    ASSERT_EQ(S_OK, global->Build(TheBody().Get(), center.Get()));
    ASSERT_EQ(S_OK, CreateChannelInformation(info.Put()));
    // The server picks any free port in Open, so its port can only be asked for after that call.
    const ModeEndPoint at{EPM_TCP, 0x7F000001u, server->Port()};
    info->SetEndPoint(&at);
    channel = CreatePooled<CChannelCore>();
    ASSERT_EQ(S_OK, channel->Init(global.Get(), info.Get()));
    ASSERT_EQ(S_OK, CreateChannelSession(&session));
    ASSERT_EQ(S_OK, session->Attach(channel.Get()));
  }
  // GoogleTest runs this even when an ASSERT in SetUp gave up halfway, hence the null checks.
  // Users go before what they use: session, channel, queued work in the body, global core, then
  // the server. The connecter is stopped and released before its module is terminated.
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
    // The ticks run on the test's own thread. StepUntil asks `done` first, so a condition that
    // already holds costs no tick.
    return StepUntil(done, [] { TheBody()->OnTick(); });
  }

  // Takes a use and ticks until the first answer is in; its IsReady.
  HRESULT Handshake() {
    // S_FALSE from IsReady means no outcome yet; anything else, a failure such as E_FAIL included,
    // ends the wait. If time runs out, the expectation fails and S_FALSE is returned. The use
    // taken here is not given back, so a test that shakes hands repeatedly calls
    // ReleaseHandshakeUse between rounds.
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

}  // namespace fakeservers
