// Test doubles and helpers for the proxy, stub and casing tests: a host
// server object behind a stub, a recording callback for a proxy, message
// helpers and bounded waits. The transport is the real Wirespan module,
// bound by this test program's own copy of the module's connecter hold.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "plexor/plexorconnecter.h"
#include "plexor/plexorfactory.h"
#include "platform/win32/tick.h"
#include "shared/iplexor.h"
#include "shared/pooled.h"
#include "testing/waitfor.h"

namespace plexortest {

constexpr uint32_t kLoopback = 0x7F000001u;

// Advances the frozen test clock in steps of `stepMs` until `done` holds
// (at most `maxSteps` steps, each followed by a short real pause). After the
// last step it waits a little longer in real time: a waiter that began its
// wait while the clock still ran may look at the clock only once a second.
template <class F>
bool AdvanceUntil(F done, uint32_t stepMs, int maxSteps = 200) {
  for (int i = 0; i < maxSteps; ++i) {
    if (WaitFor(done, 20)) return true;
    platform::testclock::Advance(stepMs);
  }
  return WaitFor(done, 2000);
}

template <class I>
CQKPtr<I> Make(const char* clsid) {
  CQKPtr<I> out;
  const QKCLSID id{clsid};
  EXPECT_EQ(CreatePlexorInstance(&id, &I::Iid(), out.PutVoid()), S_OK);
  return out;
}
inline CQKPtr<ICommonProxy> MakeProxy() { return Make<ICommonProxy>("CCommonProxy!QKCLSID"); }
inline CQKPtr<ICommonStub> MakeStub() { return Make<ICommonStub>("CCommonStub!QKCLSID"); }
inline CQKPtr<ISyncAccessCasing> MakeCasing() { return Make<ISyncAccessCasing>("CSyncAccessCasing!QKCLSID"); }

inline CQKPtr<IAsyncAccess> AccessOf(ICommonProxy* proxy) {
  CQKPtr<IAsyncAccess> access;
  EXPECT_EQ(proxy->GetAccess(access.Put()), S_OK);
  return access;
}

inline std::string BodyOf(IMessage* msg) {
  CQKPtr<IBufferBuilder> b;
  if (msg == nullptr || FAILED(msg->GetBufferBuilder(b.Put())) || b->GetSize() == 0) return {};
  return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
}

inline void SetBody(IMessage* msg, const std::string& body) {
  CQKPtr<IBufferBuilder> b;
  ASSERT_EQ(msg->GetBufferBuilder(b.Put()), S_OK);
  if (!body.empty()) {
    ASSERT_NE(b->Append(body.data(), static_cast<uint32_t>(body.size())), nullptr);
  }
}

// A finalized request with `code` and `body`.
inline CQKPtr<IMessage> NewRequest(uint16_t code, const std::string& body) {
  CQKPtr<IMessage> msg;
  CQKPtr<IConnecter> connecter = AcquireConnecter();
  EXPECT_TRUE(connecter);
  if (!connecter) return msg;
  EXPECT_EQ(connecter->CreateMessage(msg.Put()), S_OK);
  msg->SetCode(code);
  SetBody(msg.Get(), body);
  EXPECT_EQ(msg->Finalize(), S_OK);
  return msg;
}

inline uint32_t SequenceOf(IMessage* msg) {
  uint32_t s = 0;
  EXPECT_EQ(msg->GetSequence(&s), S_OK);
  return s;
}

// Counts the test doubles alive, so a test can see that all were released.
inline std::atomic<int>& LiveDoubles() {
  static std::atomic<int> live{0};
  return live;
}

// The live doubles once what earlier tests of the process released has gone:
// the transport lets go of their connections, and the doubles those hold, on
// its workers, possibly after the next test began. Every test releases its
// doubles, so this waits (boundedly) for none to be left.
inline int SettledLiveDoubles() {
  WaitFor([] { return LiveDoubles().load() == 0; });
  return LiveDoubles().load();
}

// The host's server object behind a stub: notes every request with its peer
// and, when answering, replies with "re:" + the request's body through the
// stub's callback on the same thread.
class CHostServer : public IAsyncAccess {
 public:
  struct Seen {
    IComm* comm;
    uint32_t address;
    uint32_t sequence;
    std::string body;
  };

  CHostServer() { ++LiveDoubles(); }
  ~CHostServer() { --LiveDoubles(); }

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IAsyncAccess>(this, iid, out);
  }
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override {
    *version = ownMinVersion.load();
    *minVersion = ownMinVersion.load();
    return S_OK;
  }
  HRESULT SetCallback(IAsyncAccessCallback* callback) override {
    std::lock_guard<std::mutex> hold(lock);
    this->callback = CQKPtr<IAsyncAccessCallback>(callback);
    return S_OK;
  }
  HRESULT CreateMessage(const PeerInfo*, IMessage** out) override {
    return AcquireConnecter()->CreateMessage(out);
  }
  HRESULT CreateReply(const PeerInfo*, IMessage* request, IMessage** reply) override {
    return AcquireConnecter()->CreateReply(request, reply);
  }
  HRESULT SendRequest(const PeerInfo* peer, IMessage* request) override {
    CQKPtr<IAsyncAccessCallback> cb;
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(Seen{peer->comm, peer->address, SequenceOf(request), BodyOf(request)});
      cb = callback;
    }
    ++requests;
    if (!answer.load() || !cb) return S_OK;
    CQKPtr<IMessage> reply;
    if (FAILED(CreateReply(peer, request, reply.Put()))) return E_FAIL;
    SetBody(reply.Get(), "re:" + BodyOf(request));
    reply->Finalize();
    lastReplyResult.store(cb->OnResponse(peer, reply.Get()));
    return S_OK;
  }

  CQKPtr<IAsyncAccessCallback> Callback() {
    std::lock_guard<std::mutex> hold(lock);
    return callback;
  }
  std::vector<Seen> Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }

  std::atomic<bool> answer{true};
  std::atomic<uint16_t> ownMinVersion{1};
  std::atomic<int> requests{0};
  std::atomic<HRESULT> lastReplyResult{S_OK};

 private:
  std::mutex lock;
  CQKPtr<IAsyncAccessCallback> callback;
  std::vector<Seen> seen;
};

// A proxy's callback that notes replies and statuses.
class CRecorder : public IAsyncAccessCallback {
 public:
  struct Status {
    uint32_t sequence;
    int32_t status;
  };

  CRecorder() { ++LiveDoubles(); }
  ~CRecorder() { --LiveDoubles(); }

  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IAsyncAccessCallback>(this, iid, out);
  }
  HRESULT GetVersion(uint16_t* version, uint16_t* minVersion) override {
    ++versionCalls;
    if (version) *version = ownVersion.load();
    if (minVersion) *minVersion = 0;
    return S_OK;
  }
  HRESULT OnResponse(const PeerInfo* peer, IMessage* message) override {
    std::lock_guard<std::mutex> hold(lock);
    replies.emplace_back(SequenceOf(message), BodyOf(message));
    replyPeers.push_back(*peer);
    return S_OK;
  }
  HRESULT OnStatus(const PeerInfo*, uint32_t sequence, int32_t status) override {
    std::lock_guard<std::mutex> hold(lock);
    statuses.push_back(Status{sequence, status});
    return S_OK;
  }
  size_t ReplyCount() {
    std::lock_guard<std::mutex> hold(lock);
    return replies.size();
  }
  size_t StatusCount() {
    std::lock_guard<std::mutex> hold(lock);
    return statuses.size();
  }

  std::mutex lock;
  std::vector<std::pair<uint32_t, std::string>> replies;
  std::vector<PeerInfo> replyPeers;
  std::vector<Status> statuses;
  std::atomic<int> versionCalls{0};
  std::atomic<uint16_t> ownVersion{1};
};

// Threads of this process now.
inline size_t ThreadCount() {
  size_t n = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
  return n;
}

inline bool IsReady(ICommonProxy* proxy) {
  bool ready = false;
  proxy->IsReady(&ready);
  return ready;
}

// Connects are decided by a poll on the process tick: with the clock
// frozen the test moves it in small steps until the proxy is ready.
inline bool WaitReady(ICommonProxy* proxy) {
  return AdvanceUntil([proxy] { return IsReady(proxy); }, 20, 250);
}

inline uint32_t PeerCount(ICommonStub* stub) {
  uint32_t n = 0;
  stub->GetPeerCount(&n);
  return n;
}

// A stub on a free loopback port answering through `host`.
inline CQKPtr<ICommonStub> OpenStub(CHostServer* host, uint16_t port = 0) {
  CQKPtr<ICommonStub> stub = MakeStub();
  const ModeEndPoint entry{EPM_TCP, kLoopback, port};
  EXPECT_EQ(stub->SetEntry(&entry), S_OK);
  EXPECT_EQ(stub->SetAccess(host), S_OK);
  EXPECT_EQ(stub->Open(), S_OK);
  return stub;
}

inline uint16_t PortOf(ICommonStub* stub) {
  ModeEndPoint real = kNullModeEndPoint;
  stub->GetRealEntry(&real);
  return real.port;
}

// A proxy to the loopback `port` with `callback`, opened.
inline CQKPtr<ICommonProxy> OpenProxy(uint16_t port, IAsyncAccessCallback* callback) {
  CQKPtr<ICommonProxy> proxy = MakeProxy();
  const ModeEndPoint target{EPM_TCP, kLoopback, port};
  EXPECT_EQ(proxy->SetEndPoint(&target), S_OK);
  if (callback != nullptr) {
    EXPECT_EQ(AccessOf(proxy.Get())->SetCallback(callback), S_OK);
  }
  EXPECT_EQ(proxy->Open(), S_OK);
  return proxy;
}

// Freezes the test clock for the test's length.
class FrozenClock : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    platform::testclock::SetTick(0x30000000u);
  }
  void TearDown() override { platform::testclock::Thaw(); }
};

}  // namespace plexortest
