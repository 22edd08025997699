// The synchronous access casing: against a scripted access object (replies
// and statuses at chosen moments) and against a real proxy and stub over
// loopback. The call's time-out runs on the frozen test clock.
#include "plexor/tests/plexortest.h"

#include <future>

namespace plexortest {
namespace {

// An access object whose SendRequest does what the test scripted.
class CScriptedAccess : public IAsyncAccess {
 public:
  // Nothing accepts the request and leaves the call waiting, so the test decides when a reply or
  // status ends it.
  enum class OnSend { Nothing, ReplyAtOnce, Fail };

  CScriptedAccess() { ++LiveDoubles(); }
  ~CScriptedAccess() { --LiveDoubles(); }

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IAsyncAccess>(this, iid, out);
  }
  HRESULT GetVersion(uint16_t*, uint16_t*) override { return E_UNEXPECTED; }
  HRESULT SetCallback(IAsyncAccessCallback* cb) override {
    std::lock_guard<std::mutex> hold(lock);
    callback = CQKPtr<IAsyncAccessCallback>(cb);
    return S_OK;
  }
  HRESULT CreateMessage(const PeerInfo* peer, IMessage** out) override {
    // A null peer is noted as 0, which keeps it apart from the empty peer record's 0xFFFFFFFF.
    lastPeerAddress.store(peer ? peer->address : 0);
    return AcquireConnecter()->CreateMessage(out);
  }
  HRESULT CreateReply(const PeerInfo*, IMessage* request, IMessage** reply) override {
    return AcquireConnecter()->CreateReply(request, reply);
  }
  HRESULT SendRequest(const PeerInfo*, IMessage* request) override {
    // Counts refused sends too. Call registers its waiter before it sends, so a test that sees
    // this count rise knows that a reply or status will find the waiter.
    ++sent;
    switch (onSend.load()) {
      case OnSend::Fail:
        return E_ACCESSDENIED;
      case OnSend::ReplyAtOnce:
        // Runs on the calling thread inside SendRequest, so the reply is stored before Call begins
        // to wait.
        Reply(request, "early");
        return S_OK;
      default:
        return S_OK;
    }
  }

  // Hands out a reference taken under the lock, so callers use the callback with the lock already
  // released.
  CQKPtr<IAsyncAccessCallback> Callback() {
    std::lock_guard<std::mutex> hold(lock);
    return callback;
  }
  // Needs a callback to be set. The casing can match the answer only if CreateReply gives it the
  // request's sequence number.
  HRESULT Reply(IMessage* request, const std::string& body) {
    CQKPtr<IMessage> reply;
    EXPECT_EQ(CreateReply(nullptr, request, reply.Put()), S_OK);
    SetBody(reply.Get(), body);
    reply->Finalize();
    return Callback()->OnResponse(&kEmptyPeerInfo, reply.Get());
  }

  // Atomic because SendRequest runs on the calls' threads while the test sets the script and reads
  // the counters.
  std::atomic<OnSend> onSend{OnSend::Nothing};
  std::atomic<int> sent{0};
  std::atomic<uint32_t> lastPeerAddress{0};

 private:
  std::mutex lock;
  CQKPtr<IAsyncAccessCallback> callback;
};

struct CallResult {
  HRESULT hr;
  std::string body;
};

// Runs Call on a thread of its own. Casing and request are captured as plain pointers, so the
// test's own references must outlive the call.
std::future<CallResult> CallAsync(ISyncAccessCasing* casing, IMessage* request, uint32_t timeoutMs) {
  return std::async(std::launch::async, [casing, request, timeoutMs] {
    CQKPtr<IMessage> reply;
    const HRESULT hr = casing->Call(request, timeoutMs, reply.Put());
    // BodyOf gives an empty string for a null reply, so a failed call needs no special case.
    return CallResult{hr, BodyOf(reply.Get())};
  });
}

// Measures real time, which the frozen clock does not affect. A short `ms` serves to show that a
// call is still waiting.
bool Ended(std::future<CallResult>& f, int ms = 10000) {
  return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

class CasingTest : public FrozenClock {
 protected:
  void SetUp() override {
    FrozenClock::SetUp();
    access = CreatePooled<CScriptedAccess>();
    casing = MakeCasing();
    ASSERT_EQ(casing->SetAsyncAccess(access.Get()), S_OK);
  }
  void TearDown() override {
    // The casing holds the access object and that object holds the casing as its callback.
    // Detaching breaks this circle, which would otherwise keep both alive.
    casing->SetAsyncAccess(nullptr);
    FrozenClock::TearDown();
  }
  CQKPtr<CScriptedAccess> access;
  CQKPtr<ISyncAccessCasing> casing;
};

// Call looks for the access object before it reads the sequence number or registers a waiter, so
// the refusal leaves nothing behind.
TEST(CasingBasicsTest, WithoutAccessNothingIsSent) {
  CQKPtr<ISyncAccessCasing> casing = MakeCasing();
  CQKPtr<IMessage> msg, reply;
  EXPECT_EQ(casing->CreateMessage(msg.Put()), E_UNEXPECTED);
  CQKPtr<IMessage> request = NewRequest(1, "x");
  EXPECT_EQ(casing->Call(request.Get(), 10, reply.Put()), E_UNEXPECTED);
  EXPECT_FALSE(reply);
}

TEST(CasingBasicsTest, VersionPairGoesToTheAccessObject) {
  CQKPtr<ISyncAccessCasing> casing = MakeCasing();
  casing->SetVersion(7, 3);
  CQKPtr<IAsyncAccessCallback> callback;
  // QueryInterface offers only ISyncAccessCasing, so the test gets the callback from the access
  // object it was given to.
  EXPECT_EQ(casing->QueryInterface(IAsyncAccessCallback::Iid(), callback.PutVoid()), E_NOINTERFACE);
  CQKPtr<CScriptedAccess> access = CreatePooled<CScriptedAccess>();
  casing->SetAsyncAccess(access.Get());
  callback = access->Callback();
  ASSERT_TRUE(callback);
  uint16_t v = 0, m = 0;
  EXPECT_EQ(callback->GetVersion(&v, &m), S_OK);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(m, 3);
  // Either output may be null; GetVersion then skips it.
  EXPECT_EQ(callback->GetVersion(nullptr, nullptr), S_OK);
  // Detaching leaves the former access object with no callback.
  EXPECT_EQ(casing->SetAsyncAccess(nullptr), S_OK);
  EXPECT_FALSE(access->Callback());
}

TEST_F(CasingTest, CreateMessageUsesTheEmptyPeerRecord) {
  CQKPtr<IMessage> msg;
  EXPECT_EQ(casing->CreateMessage(msg.Put()), S_OK);
  EXPECT_TRUE(msg);
  EXPECT_EQ(access->lastPeerAddress.load(), 0xFFFFFFFFu);
}

TEST_F(CasingTest, AFailedSendReturnsAtOnce) {
  access->onSend.store(CScriptedAccess::OnSend::Fail);
  CQKPtr<IMessage> request = NewRequest(1, "x"), reply;
  // With no time-out to end it, the call returns only because a failed send skips the wait.
  EXPECT_EQ(casing->Call(request.Get(), INFINITE, reply.Put()), E_ACCESSDENIED);
  EXPECT_FALSE(reply);
}

// The manual-reset event stays set once the reply has arrived, so the first look in Wait succeeds
// at once.
TEST_F(CasingTest, AReplyBeforeTheWaitCompletesTheCall) {
  access->onSend.store(CScriptedAccess::OnSend::ReplyAtOnce);
  CQKPtr<IMessage> request = NewRequest(1, "x"), reply;
  EXPECT_EQ(casing->Call(request.Get(), INFINITE, reply.Put()), S_OK);
  EXPECT_EQ(BodyOf(reply.Get()), "early");
}

TEST_F(CasingTest, ReplyWithinTheTimeOutAndTooLate) {
  CQKPtr<IMessage> first = NewRequest(1, "a");
  auto call = CallAsync(casing.Get(), first.Get(), 5000);
  ASSERT_TRUE(WaitFor([&] { return access->sent.load() == 1; }));
  platform::testclock::Advance(4000);
  // 4000 of the 5000 ms have passed, and 50 real ms leave room for several looks at the frozen
  // clock, each at most 5 ms apart.
  EXPECT_FALSE(Ended(call, 50));
  EXPECT_EQ(access->Reply(first.Get(), "in time"), S_OK);
  ASSERT_TRUE(Ended(call));
  CallResult r = call.get();
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.body, "in time");

  CQKPtr<IMessage> second = NewRequest(1, "b");
  call = CallAsync(casing.Get(), second.Get(), 5000);
  ASSERT_TRUE(WaitFor([&] { return access->sent.load() == 2; }));
  platform::testclock::Advance(5000);
  ASSERT_TRUE(Ended(call));
  r = call.get();
  EXPECT_EQ(r.hr, E_FAIL);
  // The ended call has erased its waiter, so OnResponse finds nothing under this number and still
  // returns S_OK.
  EXPECT_EQ(access->Reply(second.Get(), "late"), S_OK);  // dropped
}

TEST_F(CasingTest, AStatusEndsTheCallWithoutReply) {
  CQKPtr<IMessage> request = NewRequest(1, "a");
  auto call = CallAsync(casing.Get(), request.Get(), INFINITE);
  ASSERT_TRUE(WaitFor([&] { return access->sent.load() == 1; }));
  // No call waits under the next number, so this status wakes nobody, yet it is accepted with
  // S_OK.
  EXPECT_EQ(access->Callback()->OnStatus(&kEmptyPeerInfo, SequenceOf(request.Get()) + 1, -1), S_OK);
  EXPECT_FALSE(Ended(call, 50));
  // The casing ignores the status value; the matching sequence number alone wakes the call.
  EXPECT_EQ(access->Callback()->OnStatus(&kEmptyPeerInfo, SequenceOf(request.Get()), -1), S_OK);
  ASSERT_TRUE(Ended(call));
  EXPECT_EQ(call.get().hr, E_FAIL);
}

TEST_F(CasingTest, ANewerCallWithTheSameRequestTakesThePlace) {
  CQKPtr<IMessage> request = NewRequest(1, "same");
  auto older = CallAsync(casing.Get(), request.Get(), INFINITE);
  ASSERT_TRUE(WaitFor([&] { return access->sent.load() == 1; }));
  // The same request carries the same sequence number. Registering the second waiter wakes the
  // first and replaces it, and the older call then leaves the newer one's entry alone because the
  // pointers differ.
  auto newer = CallAsync(casing.Get(), request.Get(), INFINITE);
  ASSERT_TRUE(Ended(older));
  EXPECT_EQ(older.get().hr, E_FAIL);
  ASSERT_TRUE(WaitFor([&] { return access->sent.load() == 2; }));
  EXPECT_EQ(access->Reply(request.Get(), "for the newer"), S_OK);
  ASSERT_TRUE(Ended(newer));
  CallResult r = newer.get();
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.body, "for the newer");
}

TEST_F(CasingTest, ManyThreadsCallAtOnce) {
  std::vector<CQKPtr<IMessage>> requests;
  std::vector<std::future<CallResult>> calls;
  for (int i = 0; i < 8; ++i) requests.push_back(NewRequest(1, std::to_string(i)));
  for (auto& r : requests) calls.push_back(CallAsync(casing.Get(), r.Get(), INFINITE));
  ASSERT_TRUE(WaitFor([&] { return access->sent.load() == 8; }));
  // Answers go out in reverse, request 7 first, so matching by order of arrival would give "r7" to
  // the wrong call.
  for (int i = 7; i >= 0; --i) access->Reply(requests[i].Get(), "r" + std::to_string(i));
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(Ended(calls[i]));
    CallResult r = calls[i].get();
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.body, "r" + std::to_string(i));
  }
}

// The typical client: casing over a proxy, against a stub over loopback.
class CasingLoopbackTest : public FrozenClock {};

TEST_F(CasingLoopbackTest, CallsThroughAProxy) {
  {
    // The inner scope releases the test's references to server, stub, proxy and casing before the
    // live doubles are counted at the end.
    CQKPtr<CHostServer> server = CreatePooled<CHostServer>();
    CQKPtr<ICommonStub> stub = OpenStub(server.Get());
    CQKPtr<ICommonProxy> proxy = MakeProxy();
    CQKPtr<ISyncAccessCasing> casing = MakeCasing();
    casing->SetVersion(1, 1);
    ASSERT_EQ(casing->SetAsyncAccess(AccessOf(proxy.Get()).Get()), S_OK);

    // Not connected yet: refused at once.
    CQKPtr<IMessage> request, reply;
    ASSERT_EQ(casing->CreateMessage(request.Put()), S_OK);
    request->SetCode(5);
    SetBody(request.Get(), "ping");
    request->Finalize();
    // The refused call erases its waiter, so the same request can be sent again below under the
    // same number.
    EXPECT_EQ(casing->Call(request.Get(), INFINITE, reply.Put()), E_ACCESSDENIED);

    const ModeEndPoint target{EPM_TCP, kLoopback, PortOf(stub.Get())};
    proxy->SetEndPoint(&target);
    ASSERT_EQ(proxy->Open(), S_OK);
    // Moves the frozen clock while it waits, in steps of 20 ms and at most 250 of them, 5000 ms in
    // all.
    ASSERT_TRUE(WaitReady(proxy.Get()));
    // Nothing advances the clock during this call, so the 60000 ms cannot run out however slow the
    // machine is.
    EXPECT_EQ(casing->Call(request.Get(), 60000, reply.Put()), S_OK);
    EXPECT_EQ(BodyOf(reply.Get()), "re:ping");

    // A proxy whose own time-out is shorter ends the call when it passes.
    server->answer.store(false);
    proxy->SetRequestTimeout(1000);
    CQKPtr<IMessage> silent = NewRequest(6, "silent");
    auto call = CallAsync(casing.Get(), silent.Get(), 600000);
    // The answered ping was the server's first request and the silent one is its second; the
    // refused call never reached it.
    ASSERT_TRUE(WaitFor([&] { return server->requests.load() == 2; }));
    // At most 30 steps of 1000 ms make 30000, far below the call's own 600000, so only the proxy's
    // time-out can end it.
    ASSERT_TRUE(AdvanceUntil([&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             1000, 30));
    EXPECT_EQ(call.get().hr, E_FAIL);

    casing->SetAsyncAccess(nullptr);
    proxy->Close();
    stub->Close();
  }
  // The last references may be dropped on transport workers, so the count is waited for and not
  // read just once.
  EXPECT_TRUE(WaitFor([] { return LiveDoubles().load() == 0; }));
}

}  // namespace
}  // namespace plexortest
