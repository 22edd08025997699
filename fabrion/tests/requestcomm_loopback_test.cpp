// The request-tracking connection against the real transport on loopback:
// the Wirespan module loaded by file name, a listener opened through the
// communication center that echoes every request, and a request sent before
// any connection exists, delivered once the connection is up.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "fabrion/communicationcenter.h"
#include "fabrion/communicationfactory.h"
#include "fabrion/requestcomm.h"
#include "fabrion/threadbody.h"
#include "shared/iconnecter.h"
#include "shared/loader.h"
#include "shared/pooled.h"
#include "testing/waitfor.h"
#include "testing/binfolder.h"

namespace {

// Gives an empty string both for a message without a buffer and for an empty buffer, so callers
// can't tell the two apart. The bytes are copied by length, so zeros inside a body survive.
std::string BodyOf(IMessage* msg) {
  CQKPtr<IBufferBuilder> b;
  if (FAILED(msg->GetBufferBuilder(b.Put())) || b->GetSize() == 0) return {};
  return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
}

// Answers every data request with a reply carrying the same body.
class CEcho : public IRequestionSink2 {
 public:
  explicit CEcho(IConnecter* connecter) : m_connecter(connecter) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IRequestionSink2>(this, iid, out);
  }
  // Runs on the transport's side. The reply is made from the request, so the connecter can tie the
  // two together, and it goes back over the connection the request came in on.
  HRESULT OnRequest(IComm* comm, IMessage* request, bool* handled) override {
    CQKPtr<IMessage> reply;
    if (FAILED(m_connecter->CreateReply(request, reply.Put()))) return E_FAIL;
    const std::string body = BodyOf(request);
    CQKPtr<IBufferBuilder> out;
    reply->GetBufferBuilder(out.Put());
    // An empty request is answered with an empty reply; the append is skipped, not the reply.
    if (!body.empty()) out->Append(body.data(), static_cast<uint32_t>(body.size()));
    // The body has to be complete by now: the message is finalized after the last append and
    // before it is sent.
    reply->Finalize();
    *handled = true;
    return comm->Send(reply.Get());
  }
  HRESULT OnRequestRejected(IComm*, uint32_t, int32_t, bool*) override { return S_OK; }
  HRESULT OnClosed(IComm*, int32_t) override { return S_OK; }

 private:
  CQKPtr<IConnecter> m_connecter;
};

// The listener's events: counts accepted connections (and those that
// already carried the listener's context) and makes each one echo.
class CListenEvents : public ICommEvent {
 public:
  explicit CListenEvents(IRequestionSink2* echo) : m_echo(echo) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommEvent>(this, iid, out);
  }
  // Called for each accepted connection. The echo sink has to be added here, before requests
  // arrive, and the result of adding it is what the transport gets back.
  HRESULT OnAttached(IComm* comm) override {
    CQKPtr<IQKUnknown> context;
    comm->GetContext(context.Put());
    // The context is the object given to Listen; the first test passes the echo sink there and
    // expects it on its connection.
    if (context) ++withContext;
    ++accepted;
    return comm->AddRequestSink(m_echo.Get());
  }
  HRESULT OnDetached(IComm*, int32_t) override { return S_OK; }
  // Atomic because the transport's thread counts while the test thread reads.
  std::atomic<int> accepted{0}, withContext{0};

 private:
  CQKPtr<IRequestionSink2> m_echo;
};

// Collects how requests end. Each of the four callbacks adds one to ends, so a test can wait on
// that single number whatever the outcome was.
class CReplySink : public IResponseSink2 {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IResponseSink2>(this, iid, out);
  }
  HRESULT OnResponse(IComm*, IMessage* reply, bool*) override {
    std::lock_guard<std::mutex> hold(lock);
    bodies.push_back(BodyOf(reply));
    // Raised after the body is stored, so a test that has seen the new count will find the body in
    // the list.
    ++ends;
    return S_OK;
  }
  HRESULT OnRejected(IComm*, uint32_t, int32_t) override { return Failed(); }
  HRESULT OnTimeout(IComm*, uint32_t) override { return Failed(); }
  HRESULT OnAborted(IComm*, uint32_t, int32_t) override { return Failed(); }
  // Shared by rejection, time-out and abort, so the count tells that a request failed but not in
  // which way. The failure is counted before the end, so a test woken by ends reads a complete
  // failures.
  HRESULT Failed() {
    ++failures;
    ++ends;
    return S_OK;
  }
  std::mutex lock;
  std::vector<std::string> bodies;
  std::atomic<int> ends{0}, failures{0};
};

class RequestCommLoopback : public ::testing::Test {
 protected:
  // The connecter has to exist and run before the factory can be built on it, and the factory has
  // to be registered before the center can listen or connect. The 16 it is registered under is the
  // type both tests pass to Listen and CreateRequestComm.
  void SetUp() override {
    ASSERT_EQ(S_OK, LoadModuleAndInitialize(L"Wirespan.dll", BinFolder().c_str()));
    ASSERT_EQ(S_OK, CreateModuleInstance(L"Wirespan.dll", QKCLSID{"CConnecter!QKCLSID"}, IConnecter::Iid(),
                                         connecter.PutVoid()));
    ASSERT_EQ(S_OK, connecter->Start(1));
    ASSERT_EQ(S_OK, CreateCommunicationCenter(center.Put()));
    CQKPtr<ICommunicationFactory> factory;
    ASSERT_EQ(S_OK, CreateCommunicationFactory(connecter.Get(), factory.Put()));
    ASSERT_EQ(S_OK, center->RegisterFactory(16, factory.Get()));
    body = CreatePooled<CThreadBody>();
  }
  // Takes things down from the top: the connection first, while the transport still runs, then the
  // thread body and the center, then the transport. The checks for null cover a SetUp that stopped
  // half way.
  void TearDown() override {
    if (comm) comm->Close();
    comm = nullptr;
    if (body) body->Clear();
    if (center) center->Clear();
    if (connecter) connecter->Stop();
    // The connecter's code lives in the module, so it is released before the module is terminated.
    connecter = nullptr;
    EXPECT_EQ(S_OK, TerminateModule(L"Wirespan.dll"));
  }
  // Builds a finished message ready to send. No sequence is set here, and the tests don't depend
  // on its value.
  CQKPtr<IMessage> Request(const std::string& text) {
    CQKPtr<IMessage> m;
    EXPECT_EQ(S_OK, connecter->CreateMessage(m.Put()));
    m->SetCode(77);
    CQKPtr<IBufferBuilder> b;
    m->GetBufferBuilder(b.Put());
    b->Append(text.data(), static_cast<uint32_t>(text.size()));
    m->Finalize();
    return m;
  }
  // Ticks the thread body (as worker 0 would) until `done` or 10 s pass.
  bool TickUntil(const std::function<bool()>& done) {
    return StepUntil(done, [&] { body->OnTick(); });
  }

  CQKPtr<IConnecter> connecter;
  CQKPtr<ICommunicationCenter> center;
  CQKPtr<CThreadBody> body;
  CQKPtr<IComm> comm;
};

TEST_F(RequestCommLoopback, RequestSentBeforeTheConnectionIsDeliveredOnceConnected) {
  auto echo = CreatePooled<CEcho>(connecter.Get());
  auto events = CreatePooled<CListenEvents>(echo.Get());
  IpEndPoint bound{};
  // Port 0 lets the system pick a free one, and bound receives the port actually taken, so test
  // runs don't collide on a fixed number.
  ASSERT_EQ(S_OK, center->Listen(16, IpEndPoint{0x7F000001u, 0}, events.Get(), echo.Get(), &bound, 1, 1));
  ASSERT_NE(0, bound.port);

  ASSERT_EQ(S_OK, CreateRequestComm(body.Get(), center.Get(), 16, IpEndPoint{0x7F000001u, bound.port}, nullptr,
                                    nullptr, comm.Put(), 1, 1));
  // The queue length isn't part of IComm, so the test reaches for the class behind it.
  CRequestComm* rc = static_cast<CRequestComm*>(comm.Get());
  auto sink = CreatePooled<CReplySink>();
  ASSERT_EQ(S_OK, comm->SendRequest(Request("before any connection").Get(), sink.Get(), 10000));
  // Starts as true so that a call that left it alone would fail the check. Without a tick the
  // request has only been queued, which doesn't count as pending.
  bool held = true;
  ASSERT_EQ(S_OK, comm->HasPendingRequests(&held));
  EXPECT_FALSE(held);
  EXPECT_EQ(1u, rc->QueuedCount());

  ASSERT_TRUE(TickUntil([&] { return sink->ends.load() == 1; }));
  EXPECT_EQ(0, sink->failures.load());
  {
    std::lock_guard<std::mutex> hold(sink->lock);
    ASSERT_EQ(1u, sink->bodies.size());
    EXPECT_EQ("before any connection", sink->bodies[0]);
  }
  EXPECT_EQ(1, events->accepted.load());
  EXPECT_EQ(1, events->withContext.load());
  IpEndPoint peer{};
  // S_FALSE is the good answer here: the end point is filled in along with it.
  EXPECT_EQ(S_FALSE, comm->GetPeerEndPoint(&peer));
  EXPECT_EQ((IpEndPoint{0x7F000001u, bound.port}), peer);

  // Idle: the transport connection is dropped; the next request opens a
  // new one.
  ASSERT_TRUE(TickUntil([&] {
    // Set to true before each call, so a call that wrote nothing would keep the loop ticking
    // instead of ending it early.
    bool h = true;
    comm->HasPendingRequests(&h);
    return !h;
  }));
  ASSERT_EQ(S_OK, comm->SendRequest(Request("again").Get(), sink.Get(), 10000));
  // The sink is the same as before, so its count runs on to 2 and the new body is the second in
  // the list.
  ASSERT_TRUE(TickUntil([&] { return sink->ends.load() == 2; }));
  EXPECT_EQ(0, sink->failures.load());
  {
    std::lock_guard<std::mutex> hold(sink->lock);
    ASSERT_EQ(2u, sink->bodies.size());
    EXPECT_EQ("again", sink->bodies[1]);
  }
  // The second accepted connection shows that the first one was really given up and not used
  // again.
  EXPECT_EQ(2, events->accepted.load());
  // Listeners are closed by the bound end point, since the one asked for had port 0.
  EXPECT_EQ(S_OK, center->StopListen(16, bound));
}

// The listener is there just to learn a port number. Its echo sink may be null because it is
// closed before anyone connects.
TEST_F(RequestCommLoopback, NothingListeningRejectsTheQueuedRequest) {
  // Find a free port, then close it again.
  auto events = CreatePooled<CListenEvents>(nullptr);
  IpEndPoint bound{};
  ASSERT_EQ(S_OK, center->Listen(16, IpEndPoint{0x7F000001u, 0}, events.Get(), nullptr, &bound, 1, 1));
  ASSERT_EQ(S_OK, center->StopListen(16, bound));

  ASSERT_EQ(S_OK, CreateRequestComm(body.Get(), center.Get(), 16, IpEndPoint{0x7F000001u, bound.port}, nullptr,
                                    nullptr, comm.Put(), 1, 1));
  auto sink = CreatePooled<CReplySink>();
  ASSERT_EQ(S_OK, comm->SendRequest(Request("nobody").Get(), sink.Get(), 10000));
  // The request has to end through a callback on some tick; it must not stay in the queue for
  // good.
  ASSERT_TRUE(TickUntil([&] { return sink->ends.load() == 1; }));
  EXPECT_EQ(1, sink->failures.load());
}

}  // namespace
