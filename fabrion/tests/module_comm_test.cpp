// The communication objects the module makes: a factory on the module's
// connecter, an empty center, and request-tracking connections that tick on
// the module's thread body.
#include "fabrion/tests/moduletest.h"
#include "shared/icomm.h"
#include "shared/icommunicationcenter.h"
#include "shared/imessage.h"

using namespace fabriontest;

namespace {

constexpr int32_t kTcp = 16;
constexpr uint32_t kLoopback = 0x7F000001u;

// Notes how each request ended (calls come on worker 0).
class CEndingSink : public IResponseSink2 {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IResponseSink2>(this, iid, out);
  }
  HRESULT OnResponse(IComm*, IMessage*, bool*) override { return Note("response"); }
  HRESULT OnRejected(IComm*, uint32_t, int32_t reason) override {
    return Note("rejected " + std::to_string(reason));
  }
  HRESULT OnTimeout(IComm*, uint32_t) override { return Note("timeout"); }
  HRESULT OnAborted(IComm*, uint32_t, int32_t reason) override { return Note("aborted " + std::to_string(reason)); }
  std::vector<std::string> Ends() {
    std::lock_guard<std::mutex> hold(lock);
    return ends;
  }

 private:
  HRESULT Note(std::string what) {
    std::lock_guard<std::mutex> hold(lock);
    ends.push_back(std::move(what));
    return S_OK;
  }
  std::mutex lock;
  std::vector<std::string> ends;
};

using FabrionComm = FabrionOnTestClock;

TEST_F(FabrionComm, ARequestTravelsThroughTheModulesObjects) {
  // Without a factory for TCP the center refuses the connect: the first
  // tick rejects the request with -1. With the module's factory registered
  // and a listener opened through it, the request reaches the listening
  // side, which nobody serves: the transport answers "not handled" (2).
  struct {
    bool withFactory;
    const char* ending;
  } cases[] = {{false, "rejected -1"}, {true, "rejected 2"}};
  CQKPtr<IConnecter> connecter = ConnecterOf(fabrion.Get());
  for (const auto& c : cases) {
    CQKPtr<ICommunicationCenter> center;
    ASSERT_EQ(fabrion->CreateCommunicationCenter(center.Put()), S_OK);
    IpEndPoint target{kLoopback, 9};
    if (c.withFactory) {
      CQKPtr<ICommunicationFactory> factory;
      ASSERT_EQ(fabrion->CreateCommunicationFactory(factory.Put()), S_OK);
      ASSERT_EQ(center->RegisterFactory(kTcp, factory.Get()), S_OK);
      IpEndPoint bound{};
      ASSERT_EQ(center->Listen(kTcp, IpEndPoint{kLoopback, 0}, nullptr, nullptr, &bound, 1, 1), S_OK);
      ASSERT_NE(bound.port, 0);
      target.port = bound.port;
    }
    CQKPtr<IComm> comm;
    ASSERT_EQ(fabrion->CreateComm(center.Get(), kTcp, target, nullptr, nullptr, comm.Put(), 1, 1), S_OK);
    IpEndPoint got{};
    EXPECT_EQ(comm->GetTargetEndPoint(&got), S_OK);
    EXPECT_EQ(got, target);

    CQKPtr<IMessage> msg;
    ASSERT_EQ(connecter->CreateMessage(msg.Put()), S_OK);
    msg->SetCode(77);
    msg->Finalize();
    auto sink = CreatePooled<CEndingSink>();
    ASSERT_EQ(body->Lock(), S_OK);
    EXPECT_EQ(comm->SendRequest(msg.Get(), sink.Get(), 60000), S_OK);
    ASSERT_EQ(body->Unlock(), S_OK);
    // Tick after tick (the connect and the answer come in between) until
    // the request has ended; 200 steps stay well inside its time-out.
    for (int i = 0; i < 200 && sink->Ends().empty(); ++i) {
      platform::testclock::Advance(201);
      WaitFor([&] { return !sink->Ends().empty(); }, 50);
    }
    EXPECT_EQ(sink->Ends(), std::vector<std::string>{c.ending}) << c.withFactory;

    ASSERT_EQ(body->Lock(), S_OK);
    EXPECT_EQ(comm->Close(), S_OK);
    ASSERT_EQ(body->Unlock(), S_OK);
    if (c.withFactory) {
      EXPECT_EQ(center->StopListen(kTcp, IpEndPoint{kLoopback, target.port}), S_OK);
    }
    center->Clear();
  }
}

TEST_F(FabrionComm, CreateCommNeedsACenter) {
  CQKPtr<IComm> comm;
  EXPECT_EQ(fabrion->CreateComm(nullptr, kTcp, IpEndPoint{kLoopback, 9}, nullptr, nullptr, comm.Put(), 1, 1),
            E_FAIL);
  EXPECT_FALSE(comm);
  EXPECT_EQ(fabrion->CreateComm(nullptr, kTcp, IpEndPoint{kLoopback, 9}, nullptr, nullptr, nullptr, 1, 1),
            E_INVALIDARG);
}

TEST(FabrionModuleComm, MakersThatNeedTheModuleFailAfterTheLastTerminate) {
  ASSERT_EQ(InitializeFabrion(), S_OK);
  CQKPtr<IFabrion> f;
  ASSERT_EQ(NewFabrion(f), S_OK);
  CQKPtr<ICommunicationCenter> center;
  ASSERT_EQ(f->CreateCommunicationCenter(center.Put()), S_OK);
  ASSERT_EQ(TerminateFabrion(), S_OK);

  CQKPtr<ICommunicationFactory> factory;
  EXPECT_EQ(f->CreateCommunicationFactory(factory.Put()), E_UNEXPECTED);
  EXPECT_FALSE(factory);
  CQKPtr<IComm> comm;
  EXPECT_EQ(f->CreateComm(center.Get(), kTcp, IpEndPoint{kLoopback, 9}, nullptr, nullptr, comm.Put(), 1, 1),
            E_UNEXPECTED);
  EXPECT_FALSE(comm);
  CQKPtr<ICommunicationCenter> another;
  EXPECT_EQ(f->CreateCommunicationCenter(another.Put()), S_OK);
}

}  // namespace
