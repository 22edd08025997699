// The common proxy against a common stub over loopback through the real
// transport, with the test clock frozen so the reconnect runner and the
// request time-out move only when the test advances the clock.
#include "plexor/tests/plexortest.h"

#include "plexor/commonproxy.h"

namespace plexortest {
namespace {

using ProxyTest = FrozenClock;

// Opened is not the same as connected: Open returns S_OK here with no callback set and no stub
// started by the test. A second Open is refused until Close.
TEST_F(ProxyTest, OpenRefusesOtherModesAndASecondOpen) {
  CQKPtr<ICommonProxy> proxy = MakeProxy();
  EXPECT_EQ(proxy->Open(), E_UNEXPECTED);  // no end point yet
  const ModeEndPoint udp{EPM_UDP, kLoopback, 9};
  proxy->SetEndPoint(&udp);
  EXPECT_EQ(proxy->Open(), E_UNEXPECTED);
  // Preset to the opposite of the expected answer, so the check fails if IsOpened leaves it
  // untouched.
  bool opened = true;
  proxy->IsOpened(&opened);
  EXPECT_FALSE(opened);

  const ModeEndPoint tcp{EPM_TCP, kLoopback, 1};
  proxy->SetEndPoint(&tcp);
  EXPECT_EQ(proxy->Open(), S_OK);
  EXPECT_EQ(proxy->Open(), E_UNEXPECTED);
  proxy->IsOpened(&opened);
  EXPECT_TRUE(opened);
  EXPECT_EQ(proxy->Close(), S_OK);
  proxy->IsOpened(&opened);
  EXPECT_FALSE(opened);
}

// Both faces lead to the same ICommonProxy pointer, while the access object does not answer even
// for its own interface id. Callers have to get it by the route AccessOf takes.
TEST_F(ProxyTest, QueryInterfaceAnswersOnlyItsMainInterface) {
  CQKPtr<ICommonProxy> proxy = MakeProxy();
  CQKPtr<IAsyncAccess> access = AccessOf(proxy.Get());
  for (IQKUnknown* face : {static_cast<IQKUnknown*>(proxy.Get()), static_cast<IQKUnknown*>(access.Get())}) {
    CQKPtr<ICommonProxy> main;
    EXPECT_EQ(face->QueryInterface(ICommonProxy::Iid(), main.PutVoid()), S_OK);
    EXPECT_EQ(main.Get(), proxy.Get());
    CQKPtr<IAsyncAccess> other;
    EXPECT_EQ(face->QueryInterface(IAsyncAccess::Iid(), other.PutVoid()), E_NOINTERFACE);
    CQKPtr<ICommEvent> events;
    EXPECT_EQ(face->QueryInterface(ICommEvent::Iid(), events.PutVoid()), E_NOINTERFACE);
  }
  uint16_t v = 0, m = 0;
  // Asked before any callback has been set on the access object.
  EXPECT_EQ(access->GetVersion(&v, &m), E_UNEXPECTED);
}

// Covers both ways to have no connection: a proxy that was not opened yet, and one that was ready
// and then closed. The same request object serves for both tries.
TEST_F(ProxyTest, SendWithoutConnectionIsDenied) {
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> proxy = MakeProxy();
  CQKPtr<IAsyncAccess> access = AccessOf(proxy.Get());
  access->SetCallback(recorder.Get());
  CQKPtr<IMessage> request = NewRequest(7, "x");
  EXPECT_EQ(access->SendRequest(&kEmptyPeerInfo, request.Get()), E_ACCESSDENIED);

  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  const ModeEndPoint target{EPM_TCP, kLoopback, PortOf(stub.Get())};
  proxy->SetEndPoint(&target);
  ASSERT_EQ(proxy->Open(), S_OK);
  ASSERT_TRUE(WaitReady(proxy.Get()));
  proxy->Close();
  // Checked without waiting: readiness has to be gone by the time Close returns.
  EXPECT_FALSE(IsReady(proxy.Get()));
  EXPECT_EQ(access->SendRequest(&kEmptyPeerInfo, request.Get()), E_ACCESSDENIED);
  // Detaches the recorder, since the proxy holds a reference to its callback.
  access->SetCallback(nullptr);
  stub->Close();
}

TEST_F(ProxyTest, FlatPropertiesOfAClosedProxy) {
  CQKPtr<ICommonProxy> proxy = MakeProxy();
  // The address reads highest byte first: 0x0A, 0x00, 0x01, 0x02 is 10.0.1.2.
  const ModeEndPoint target{EPM_TCP, 0x0A000102u, 8080};
  proxy->SetEndPoint(&target);
  CQKPtr<IStringDictionary> typed, flat;
  ASSERT_EQ(proxy->GetProperties(typed.Put()), S_OK);
  EXPECT_STREQ(typed->Get(L"[]EndPoint"), L"TCP:10.0.1.2:8080");
  // The flat form drops the "[]" prefix, so "[]EndPoint" above is looked up as "EndPoint" here.
  ASSERT_EQ(proxy->GetFlatProperties(flat.Put()), S_OK);
  ASSERT_EQ(flat->GetCount(), 3);
  EXPECT_STREQ(flat->Get(L"EndPoint"), L"TCP:10.0.1.2:8080");
  EXPECT_STREQ(flat->Get(L"IsOpened"), L"false");
  EXPECT_STREQ(flat->Get(L"IsReady"), L"false");
}

TEST_F(ProxyTest, WithoutCallbackItNeverConnectsUntilOneIsSet) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  CQKPtr<ICommonProxy> proxy = OpenProxy(PortOf(stub.Get()), nullptr);
  // Each round moves the frozen clock by a second and then sleeps in real time, because the runner
  // needs real time on its own thread to act on the new clock value.
  for (int i = 0; i < 3; ++i) {
    platform::testclock::Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_FALSE(IsReady(proxy.Get()));
  EXPECT_EQ(PeerCount(stub.Get()), 0u);

  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  // The callback is set on a proxy that is already open. No second Open is needed: the runner
  // picks it up on a later pass.
  AccessOf(proxy.Get())->SetCallback(recorder.Get());
  EXPECT_TRUE(AdvanceUntil([&] { return IsReady(proxy.Get()); }, 1000, 5));
  // The stub counts its peer on its own side of the connection, so the count may lag behind the
  // proxy's readiness and has to be waited for.
  EXPECT_TRUE(WaitFor([&] { return PeerCount(stub.Get()) == 1; }));
  // A connection attempt asks the callback for its version, which makes this counter a measure of
  // attempts.
  EXPECT_GE(recorder->versionCalls.load(), 1);
  proxy->Close();
  AccessOf(proxy.Get())->SetCallback(nullptr);
  stub->Close();
}

TEST_F(ProxyTest, WithNoServerItRetriesOnceASecond) {
  // A port that nobody listens on: a stub opened and closed again.
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  // Read before Close, which puts the stub's real entry back to the null end point and loses the
  // port.
  const uint16_t port = PortOf(stub.Get());
  stub->Close();
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> proxy = OpenProxy(port, recorder.Get());
  // Open tries once and the runner's first call (at once) finds the
  // attempt still going or failed; nothing more until the clock moves.
  ASSERT_TRUE(WaitFor([&] { return recorder->versionCalls.load() >= 1; }));
  // Real time for any further attempt to show up while the clock stands still. The bound of 2
  // below is the try from Open plus the runner's first call.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int before = recorder->versionCalls.load();
  EXPECT_LE(before, 2);
  for (int i = 0; i < 3; ++i) {
    platform::testclock::Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int after = recorder->versionCalls.load();
  // Three steps of a second allow three more attempts at most. Fewer are accepted because a pass
  // may find the previous attempt still going or may see two steps at once: with 2 before, 3 to 5
  // are fine.
  EXPECT_GE(after, before + 1);
  EXPECT_LE(after, before + 3);
  EXPECT_FALSE(IsReady(proxy.Get()));
  proxy->Close();
  AccessOf(proxy.Get())->SetCallback(nullptr);
}

// Follows one request through the whole round trip: the proxy sends it, the host object records it
// and answers, and the recorder receives the reply.
TEST_F(ProxyTest, RequestReachesTheHostAndTheReplyComesBack) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> proxy = OpenProxy(PortOf(stub.Get()), recorder.Get());
  ASSERT_TRUE(WaitReady(proxy.Get()));

  CQKPtr<IAsyncAccess> access = AccessOf(proxy.Get());
  CQKPtr<IMessage> request;
  ASSERT_EQ(access->CreateMessage(&kEmptyPeerInfo, request.Put()), S_OK);
  // Code and body are filled in first and the message is finalized after that, just before it is
  // sent.
  request->SetCode(42);
  SetBody(request.Get(), "hello");
  ASSERT_EQ(request->Finalize(), S_OK);
  ASSERT_EQ(access->SendRequest(&kEmptyPeerInfo, request.Get()), S_OK);
  ASSERT_TRUE(WaitFor([&] { return recorder->ReplyCount() == 1; }));

  const auto seen = server->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].comm, nullptr);
  EXPECT_EQ(seen[0].address, kLoopback);
  EXPECT_EQ(seen[0].body, "hello");
  EXPECT_EQ(server->lastReplyResult.load(), S_OK);
  // The recorder's lists are filled by callbacks, so they are read under its lock, which is taken
  // after the wait so that it can't hold up the reply being waited for.
  std::lock_guard<std::mutex> hold(recorder->lock);
  // The reply is tied to its request by the sequence number, not by order of arrival.
  EXPECT_EQ(recorder->replies[0].first, SequenceOf(request.Get()));
  EXPECT_EQ(recorder->replies[0].second, "re:hello");
  EXPECT_EQ(recorder->replyPeers[0].address, kLoopback);
  EXPECT_EQ(recorder->replyPeers[0].reserved, 0u);
  // An answered request must not also be reported through OnStatus.
  EXPECT_TRUE(recorder->statuses.empty());
}

TEST_F(ProxyTest, ReconnectsAfterTheStubRestarts) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  // Kept for the restart: the proxy goes on trying the end point it was given, so the new stub has
  // to listen on the same port.
  const uint16_t port = PortOf(stub.Get());
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> proxy = OpenProxy(port, recorder.Get());
  ASSERT_TRUE(WaitReady(proxy.Get()));

  stub->Close();
  // The loss has to be seen before the stub comes back. Otherwise the later wait for readiness
  // could pass on the old connection.
  ASSERT_TRUE(WaitFor([&] { return !IsReady(proxy.Get()); }));
  stub = OpenStub(server.Get(), port);
  ASSERT_EQ(PortOf(stub.Get()), port);
  // The next attempt is due on the test clock, so waiting in real time alone would not bring the
  // connection back.
  ASSERT_TRUE(AdvanceUntil([&] { return IsReady(proxy.Get()); }, 1000, 10));

  CQKPtr<IMessage> request = NewRequest(1, "again");
  ASSERT_EQ(AccessOf(proxy.Get())->SendRequest(&kEmptyPeerInfo, request.Get()), S_OK);
  ASSERT_TRUE(WaitFor([&] { return recorder->ReplyCount() == 1; }));
  proxy->Close();
  AccessOf(proxy.Get())->SetCallback(nullptr);
  stub->Close();
}

TEST_F(ProxyTest, RequestTimesOutOnTheTestClock) {
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  // The host takes the request but does not answer, which leaves the time-out as the way for it to
  // end.
  server->answer.store(false);
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  CQKPtr<ICommonProxy> proxy = OpenProxy(PortOf(stub.Get()), recorder.Get());
  ASSERT_TRUE(WaitReady(proxy.Get()));

  CQKPtr<IMessage> request = NewRequest(3, "silence");
  ASSERT_EQ(AccessOf(proxy.Get())->SendRequest(&kEmptyPeerInfo, request.Get()), S_OK);
  // The clock moves only once the host has the request, so the request is known to be under way
  // when its time starts to run out.
  ASSERT_TRUE(WaitFor([&] { return server->requests.load() == 1; }));
  platform::testclock::Advance(29000);
  // Gives a time-out that fires too early the real time to reach the recorder. At 29 s of 30 s
  // none may come, and the steps of one second below carry the clock over the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder->StatusCount(), 0u);  // not before the 30 s default
  ASSERT_TRUE(AdvanceUntil([&] { return recorder->StatusCount() == 1; }, 1000, 20));
  std::lock_guard<std::mutex> hold(recorder->lock);
  EXPECT_EQ(recorder->statuses[0].sequence, SequenceOf(request.Get()));
  // A time-out is reported with the same -1 as an aborted request, so the status alone doesn't
  // tell the two apart.
  EXPECT_EQ(recorder->statuses[0].status, -1);
  EXPECT_TRUE(recorder->replies.empty());
}

// The clock is not advanced in this test, so the request can't time out and its status must come
// from Close.
TEST_F(ProxyTest, CloseAbortsPendingRequestsAndEverythingIsReleased) {
  // The baseline for the count at the end, taken before the test creates any double of its own.
  const int before = SettledLiveDoubles();
  {
    CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
    server->answer.store(false);
    CQKPtr<ICommonStub> stub = OpenStub(server.Get());
    CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
    CQKPtr<ICommonProxy> proxy = OpenProxy(PortOf(stub.Get()), recorder.Get());
    ASSERT_TRUE(WaitReady(proxy.Get()));
    CQKPtr<IMessage> request = NewRequest(3, "pending");
    ASSERT_EQ(AccessOf(proxy.Get())->SendRequest(&kEmptyPeerInfo, request.Get()), S_OK);
    ASSERT_TRUE(WaitFor([&] { return server->requests.load() == 1; }));
    proxy->Close();
    ASSERT_TRUE(WaitFor([&] { return recorder->StatusCount() == 1; }));
    {
      std::lock_guard<std::mutex> hold(recorder->lock);
      EXPECT_EQ(recorder->statuses[0].status, -1);
    }
    // The stub drops its peer when it notices the closed connection, which happens some time after
    // Close on the proxy.
    ASSERT_TRUE(WaitFor([&] { return PeerCount(stub.Get()) == 0; }));
    AccessOf(proxy.Get())->SetCallback(nullptr);
    stub->Close();
  }
  // The transport lets go of its connections on its workers.
  EXPECT_TRUE(WaitFor([&] { return LiveDoubles().load() == before; }));
}

// Released while open and connected, with a request pending: the proxy
// closes itself, so its reconnect runner's thread ends, the connection ends
// (the pending request with OnStatus -1) and the callback is released; no
// new connection comes as the clock moves on.
TEST_F(ProxyTest, ReleasingAnOpenProxyClosesItAndReleasesItsCallback) {
  const int before = SettledLiveDoubles();
  CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
  server->answer.store(false);
  CQKPtr<ICommonStub> stub = OpenStub(server.Get());
  // Counted after the stub has opened and before the proxy exists, so the one extra thread seen
  // below belongs to the proxy.
  const size_t threads = ThreadCount();
  CQKPtr<CRecorder> recorder = CreatePooled<CRecorder>();
  {
    // Lives only in this block and is not closed by hand: leaving the block drops the last
    // reference while the request is still pending.
    CQKPtr<ICommonProxy> proxy = OpenProxy(PortOf(stub.Get()), recorder.Get());
    ASSERT_TRUE(WaitReady(proxy.Get()));
    ASSERT_TRUE(WaitFor([&] { return PeerCount(stub.Get()) == 1; }));
    CQKPtr<IMessage> request = NewRequest(5, "left");
    ASSERT_EQ(AccessOf(proxy.Get())->SendRequest(&kEmptyPeerInfo, request.Get()), S_OK);
    ASSERT_TRUE(WaitFor([&] { return server->requests.load() == 1; }));
    EXPECT_EQ(ThreadCount(), threads + 1);  // the reconnect runner
  }
  EXPECT_TRUE(WaitFor([&] { return PeerCount(stub.Get()) == 0; }));
  // The recorder is declared outside the block so that it outlives the proxy and can still receive
  // the status of the aborted request.
  EXPECT_TRUE(WaitFor([&] { return recorder->StatusCount() == 1; }));
  {
    std::lock_guard<std::mutex> hold(recorder->lock);
    ASSERT_EQ(recorder->statuses.size(), 1u);
    EXPECT_EQ(recorder->statuses[0].status, -1);
  }
  // Back to the earlier count, which shows that the runner's thread has ended and not merely gone
  // idle.
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; }));
  recorder = nullptr;  // the proxy's reference went with it: nothing else holds the recorder
  EXPECT_TRUE(WaitFor([&] { return LiveDoubles().load() == before + 1; }));  // the server only
  // The stub is still listening, so a runner that had survived would connect again within these
  // three seconds and show up as a peer.
  for (int i = 0; i < 3; ++i) {
    platform::testclock::Advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(PeerCount(stub.Get()), 0u);
  stub->Close();
}

}  // namespace
}  // namespace plexortest
