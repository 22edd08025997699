// The common stub over loopback through the real transport.
#include <thread>

#include "plexor/tests/plexortest.h"

namespace plexortest {
namespace {

using StubTest = FrozenClock;

TEST_F(StubTest, OpensOnAFreePortOnceAndClosesBackToTheNullEntry) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  ModeEndPoint real = kNullModeEndPoint;
  ASSERT_EQ(stub->GetRealEntry(&real), S_OK);
  EXPECT_EQ(real.mode, EPM_TCP);
  EXPECT_EQ(real.address, kLoopback);
  EXPECT_NE(real.port, 0);
  bool opened = false;
  stub->IsOpened(&opened);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(server->Callback());  // the stub's callback was handed over
  EXPECT_EQ(stub->Open(), E_UNEXPECTED);

  EXPECT_EQ(stub->Close(), S_OK);
  stub->IsOpened(&opened);
  EXPECT_FALSE(opened);
  stub->GetRealEntry(&real);
  EXPECT_EQ(real, kNullModeEndPoint);
  EXPECT_FALSE(server->Callback());
}

TEST_F(StubTest, OpenRefusesMissingAccessOtherModesAndATakenPort) {
  CQKPtr<ICommonStub> stub = MakeStub();
  const ModeEndPoint tcp{EPM_TCP, kLoopback, 0};
  stub->SetEntry(&tcp);
  EXPECT_EQ(stub->Open(), E_UNEXPECTED);  // no access object

  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  stub->SetAccess(server.Get());
  const ModeEndPoint udp{EPM_UDP, kLoopback, 0};
  stub->SetEntry(&udp);
  EXPECT_EQ(stub->Open(), E_UNEXPECTED);

  CQKPtr<ICommonStub> first = OpenStub(server.Get());
  CQKPtr<CHostServer> other = CreatePooled<CHostServer>();
  const ModeEndPoint taken{EPM_TCP, kLoopback, PortOf(first.Get())};
  stub->SetAccess(other.Get());
  stub->SetEntry(&taken);
  EXPECT_EQ(stub->Open(), E_FAIL);
  bool opened = true;
  stub->IsOpened(&opened);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(other->Callback());
  first->Close();
}

TEST_F(StubTest, FlatPropertiesOfAClosedStub) {
  CQKPtr<ICommonStub> stub = MakeStub();
  CQKPtr<IStringDictionary> flat;
  ASSERT_EQ(stub->GetFlatProperties(flat.Put()), S_OK);
  EXPECT_STREQ(flat->Get(L"Entry"), L"NONE:255.255.255.255:65535");
  EXPECT_STREQ(flat->Get(L"RealEntry"), L"NONE:255.255.255.255:65535");
  EXPECT_STREQ(flat->Get(L"IsOpened"), L"false");
  EXPECT_STREQ(flat->Get(L"PeerCount"), L"0");
  EXPECT_EQ(flat->GetCount(), 4);
  CQKPtr<IStringDictionary> typed;
  ASSERT_EQ(stub->GetProperties(typed.Put()), S_OK);
  EXPECT_EQ(typed->GetCount(), 5);
  EXPECT_STREQ(typed->GetKey(4), L"[StringDictionary]Peers");
}

TEST_F(StubTest, PeersAreListedInTheirProperties) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> a = OpenProxy(PortOf(stub.Get()), recorder.Get());
  CQKPtr<ICommonProxy> b = OpenProxy(PortOf(stub.Get()), recorder.Get());
  ASSERT_TRUE(WaitFor([&] { return PeerCount(stub.Get()) == 2; }));
  CQKPtr<IStringDictionary> flat;
  ASSERT_EQ(stub->GetFlatProperties(flat.Put()), S_OK);
  EXPECT_STREQ(flat->Get(L"PeerCount"), L"2");
  EXPECT_STREQ(flat->Get(L"IsOpened"), L"true");
  EXPECT_STREQ(flat->Get(L"Peers/Peer #0"), L"127.0.0.1");
  EXPECT_STREQ(flat->Get(L"Peers/Peer #1"), L"127.0.0.1");
  const std::wstring real = L"TCP:127.0.0.1:" + std::to_wstring(PortOf(stub.Get()));
  EXPECT_EQ(flat->Get(L"RealEntry"), real);

  // Close closes the peers' connections.
  stub->Close();
  EXPECT_EQ(PeerCount(stub.Get()), 0u);
  EXPECT_TRUE(WaitFor([&] { return !IsReady(a.Get()) && !IsReady(b.Get()); }));
  a->Close();
  b->Close();
  AccessOf(a.Get())->SetCallback(nullptr);
  AccessOf(b.Get())->SetCallback(nullptr);
}

TEST_F(StubTest, AReplyForAPeerThatHasGoneIsRefused) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  server->answer.store(false);
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> proxy = OpenProxy(PortOf(stub.Get()), recorder.Get());
  ASSERT_TRUE(WaitReady(proxy.Get()));
  CQKPtr<IMessage> request = NewRequest(9, "late");
  ASSERT_EQ(AccessOf(proxy.Get())->SendRequest(&kEmptyPeerInfo, request.Get()), S_OK);
  ASSERT_TRUE(WaitFor([&] { return server->requests.load() == 1; }));
  const CHostServer::Seen seen = server->Requests()[0];
  EXPECT_EQ(seen.address, kLoopback);

  proxy->Close();
  ASSERT_TRUE(WaitFor([&] { return PeerCount(stub.Get()) == 0; }));
  CQKPtr<IMessage> reply;
  ASSERT_EQ(AcquireConnecter()->CreateReply(request.Get(), reply.Put()), S_OK);
  reply->Finalize();
  const PeerInfo peer{seen.comm, seen.address, 0};
  EXPECT_EQ(server->Callback()->OnResponse(&peer, reply.Get()), E_ACCESSDENIED);
  EXPECT_EQ(server->Callback()->OnStatus(&peer, 1, -1), S_OK);
  uint16_t v = 0;
  EXPECT_EQ(server->Callback()->GetVersion(&v, nullptr), E_UNEXPECTED);
  AccessOf(proxy.Get())->SetCallback(nullptr);
  stub->Close();
}

TEST_F(StubTest, ARequestBelowTheMinimumVersionNeverReachesTheHost) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  server->ownMinVersion.store(2);
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();  // version 1
  CQKPtr<ICommonProxy> proxy = OpenProxy(PortOf(stub.Get()), recorder.Get());
  ASSERT_TRUE(WaitReady(proxy.Get()));
  CQKPtr<IMessage> request = NewRequest(2, "old");
  ASSERT_EQ(AccessOf(proxy.Get())->SendRequest(&kEmptyPeerInfo, request.Get()), S_OK);
  ASSERT_TRUE(WaitFor([&] { return recorder->StatusCount() == 1; }));
  {
    // The transport answers with the refusal, and the stub's refusal of the
    // round closes the connection: the proxy hears the reason or the abort,
    // whichever comes first.
    std::lock_guard<std::mutex> hold(recorder->lock);
    EXPECT_EQ(recorder->statuses[0].sequence, SequenceOf(request.Get()));
    EXPECT_TRUE(recorder->statuses[0].status == 1 || recorder->statuses[0].status == -1);
  }
  EXPECT_TRUE(WaitFor([&] { return PeerCount(stub.Get()) == 0; }));
  EXPECT_EQ(server->requests.load(), 0);
  proxy->Close();
  AccessOf(proxy.Get())->SetCallback(nullptr);
  stub->Close();
}

// Released while it listens with a peer connected: the stub closes itself,
// so the peer's connection ends, the port is free for a new stub and the
// host object is released (it held the stub's callback, the stub held it).
TEST_F(StubTest, ReleasingAnOpenStubClosesItAndReleasesTheHostObject) {
  const int before = SettledLiveDoubles();
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> proxy;
  uint16_t port = 0;
  {
    CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
    CQKPtr<ICommonStub> stub = OpenStub(server.Get());
    port = PortOf(stub.Get());
    proxy = OpenProxy(port, recorder.Get());
    ASSERT_TRUE(WaitReady(proxy.Get()));
    ASSERT_TRUE(WaitFor([&] { return PeerCount(stub.Get()) == 1; }));
  }
  EXPECT_TRUE(WaitFor([&] { return !IsReady(proxy.Get()); }));
  EXPECT_TRUE(WaitFor([&] { return LiveDoubles().load() == before + 1; }));  // the recorder only
  CQKPtr<CHostServer> next = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> again = OpenStub(next.Get(), port);
  EXPECT_EQ(PortOf(again.Get()), port);
  proxy->Close();
  AccessOf(proxy.Get())->SetCallback(nullptr);
  again->Close();
}

// The host's callback answers for the stub while the stub lives: asked for
// ICommonStub or the identity it gives the stub, and the stub gives the
// callback back. It holds no reference of its own: the host's last release
// still closes the stub, and afterwards the callback answers only for
// itself.
TEST_F(StubTest, TheCallbackAnswersForTheStubWhileItLivesWithoutKeepingItAlive) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  CQKPtr<IAsyncAccessCallback> callback = server->Callback();
  ASSERT_TRUE(callback);
  {
    CQKPtr<ICommonStub> viaCallback;
    ASSERT_EQ(callback->QueryInterface(ICommonStub::Iid(), viaCallback.PutVoid()), S_OK);
    EXPECT_EQ(viaCallback.Get(), stub.Get());
    CQKPtr<IQKUnknown> identity, stubIdentity;
    ASSERT_EQ(callback->QueryInterface(IQKUnknown::Iid(), identity.PutVoid()), S_OK);
    ASSERT_EQ(stub->QueryInterface(IQKUnknown::Iid(), stubIdentity.PutVoid()), S_OK);
    EXPECT_EQ(identity.Get(), stubIdentity.Get());
    CQKPtr<IAsyncAccessCallback> fromStub, fromCallback;
    ASSERT_EQ(stub->QueryInterface(IAsyncAccessCallback::Iid(), fromStub.PutVoid()), S_OK);
    EXPECT_EQ(fromStub.Get(), callback.Get());
    ASSERT_EQ(callback->QueryInterface(IAsyncAccessCallback::Iid(), fromCallback.PutVoid()), S_OK);
    EXPECT_EQ(fromCallback.Get(), callback.Get());
    void* none = &none;
    EXPECT_EQ(callback->QueryInterface(ICommEvent::Iid(), &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(callback->QueryInterface(ICommonStub::Iid(), nullptr), E_INVALIDARG);
  }
  stub = nullptr;  // the host's last reference: the stub closes and goes
  EXPECT_FALSE(server->Callback());
  void* out = &out;
  EXPECT_EQ(callback->QueryInterface(ICommonStub::Iid(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  CQKPtr<IQKUnknown> self;
  EXPECT_EQ(callback->QueryInterface(IQKUnknown::Iid(), self.PutVoid()), S_OK);
  EXPECT_TRUE(self);
}

// Asking the callback for the stub while the host lets go of it on another
// thread: each answer is a live stub or none (run under the sanitizers, a
// revived stub would be used after it was freed).
TEST_F(StubTest, AskingTheCallbackForAStubThatGoesNeverRevivesIt) {
  for (int round = 0; round < 200; ++round) {
    CQKPtr<ICommonStub> stub = MakeStub();
    CQKPtr<IAsyncAccessCallback> callback;
    ASSERT_EQ(stub->QueryInterface(IAsyncAccessCallback::Iid(), callback.PutVoid()), S_OK);
    std::atomic<bool> go{false};
    std::thread asker([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < 50; ++i) {
        CQKPtr<ICommonStub> live;
        if (FAILED(callback->QueryInterface(ICommonStub::Iid(), live.PutVoid()))) continue;
        ModeEndPoint entry{};
        EXPECT_EQ(live->GetRealEntry(&entry), S_OK);
        EXPECT_EQ(entry, kNullModeEndPoint);
      }
    });
    go.store(true);
    stub = nullptr;
    asker.join();
    void* out = &out;
    EXPECT_EQ(callback->QueryInterface(ICommonStub::Iid(), &out), E_NOINTERFACE);
  }
}

}  // namespace
}  // namespace plexortest
