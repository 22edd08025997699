// The communication factory over a fake connecter, and the event relay:
// the context reaches every connection before the caller's OnAttached, and
// failures leave no connection open.
#include <gtest/gtest.h>

#include "fabrion/commeventrelay.h"
#include "fabrion/communicationfactory.h"
#include "fabrion/tests/commfakes.h"
#include "shared/iconnecter.h"

using namespace commfake;

namespace {

// Journals "connecter:connect" and "connecter:listen"; a connect hands out a
// fake connection (also on failure when `handOutOnFailure`), and may report
// it attached before Connect returns, as a fast loopback connect does.
class CConnecter : public IConnecter {
 public:
  // The journal is borrowed and is handed on to each connection made here, so it has to outlive
  // them as well.
  explicit CConnecter(Journal* j) : m_journal(j) {}
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<IConnecter>(this, iid, out);
  }
  HRESULT Start(int32_t) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT SetSockSettings(int32_t, const IpEndPoint&, const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT SetTickSink(ITickSink*, uint32_t) override { return S_OK; }
  HRESULT Connect(const IpEndPoint&, ICommEvent* events, IComm** comm, uint16_t version,
                  uint16_t minVersion) override {
    m_journal->Add("connecter:connect:" + Num(version) + "/" + Num(minVersion));
    // Kept so that a test can play the transport later and call the sink itself, after Connect or
    // Listen has returned.
    lastEvents = CQKPtr<ICommEvent>(events);
    *comm = nullptr;
    if (FAILED(connectResult) && !handOutOnFailure) return connectResult;
    made = CreatePooled<CComm>(m_journal, COMM_STATE_CONNECTING);
    // The connection doesn't exist until the connect runs, so a test sets the wanted result on the
    // connecter beforehand and it is copied over here.
    made->setContextResult = setContextResult;
    // This runs before *comm is filled in, so the caller of Connect has no connection yet.
    // Anything that must precede the caller's OnAttached has to happen inside the sink.
    if (attachAtOnce && events != nullptr) events->OnAttached(made.Get());
    *comm = CQKPtr<IComm>(made.Get()).Detach();
    // With handOutOnFailure this returns a failure together with a live connection, which the
    // factory then has to close.
    return connectResult;
  }
  HRESULT Listen(const IpEndPoint& entry, ICommEvent* events, IpEndPoint* bound, uint16_t, uint16_t) override {
    m_journal->Add("connecter:listen:" + Num(entry.port));
    // Noted before the success path overwrites it. It reads through the pointer, so the factory
    // must pass a non-null one.
    presetBound = *bound;
    lastEvents = CQKPtr<ICommEvent>(events);
    if (SUCCEEDED(listenResult)) *bound = IpEndPoint{0, 5555};
    return listenResult;
  }
  // S_FALSE rather than S_OK, so a test can tell that the factory passes this result on.
  HRESULT StopListen(const IpEndPoint&) override { return S_FALSE; }
  HRESULT CreateMessage(IMessage**) override { return E_NOTIMPL; }
  HRESULT CreateReply(IMessage*, IMessage**) override { return E_NOTIMPL; }
  HRESULT CreateBufferBuilder(IBufferBuilder**) override { return E_NOTIMPL; }

  // The defaults describe a plain successful connect and listen. Tests change these before calling
  // the factory, because they are read during the call.
  HRESULT connectResult = S_OK;
  bool handOutOnFailure = false;
  bool attachAtOnce = false;
  HRESULT setContextResult = S_OK;
  HRESULT listenResult = S_OK;
  IpEndPoint presetBound{};
  CQKPtr<ICommEvent> lastEvents;
  // A reference of the fake's own, so a test can inspect the connection independently of the
  // pointer the caller got.
  CQKPtr<CComm> made;

 private:
  Journal* m_journal;
};

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connecter = CreatePooled<CConnecter>(&journal);
    ASSERT_EQ(S_OK, CreateCommunicationFactory(connecter.Get(), factory.Put()));
    events = CreatePooled<CEvents>(&journal, S_OK);
    context = CreatePooled<CEvents>(&journal, S_OK);  // any object will do
  }
  // Declared first and so destroyed last: the objects below hold a plain pointer to it.
  Journal journal;
  CQKPtr<CConnecter> connecter;
  CQKPtr<ICommunicationFactory> factory;
  CQKPtr<ICommEvent> events;
  CQKPtr<IQKUnknown> context;
};

TEST_F(FactoryTest, ConnectHandsOutTheConnectionWithItsContext) {
  CQKPtr<IComm> comm;
  ASSERT_EQ(S_OK, factory->Connect(IpEndPoint{1, 2}, nullptr, context.Get(), comm.Put(), 3, 2));
  EXPECT_EQ(connecter->made.Get(), comm.Get());
  EXPECT_EQ(context.Get(), connecter->made->context.Get());
  EXPECT_FALSE(connecter->lastEvents);  // no sink given, none handed on
  // With no sink there is no relay to set the context, so the factory does it once the connecter's
  // Connect has returned.
  EXPECT_EQ("connecter:connect:3/2 setcontext", journal.Text());
}

TEST_F(FactoryTest, ContextIsSetBeforeTheCallersOnAttached) {
  connecter->attachAtOnce = true;
  CQKPtr<IComm> comm;
  ASSERT_EQ(S_OK, factory->Connect(IpEndPoint{1, 2}, events.Get(), context.Get(), comm.Put(), 1, 1));
  // The first "setcontext" comes from the relay during the connect, and "attached:ctx" shows that
  // the caller's sink already finds the context there. The second comes from the factory after
  // Connect returns, as it does without a sink.
  EXPECT_EQ("connecter:connect:1/1 setcontext attached:ctx setcontext", journal.Text());
}

TEST_F(FactoryTest, FailuresCloseWhatWasHandedOut) {
  // Row one has nothing to close. Row two closes the connection without setting a context and
  // keeps the connect's error. In row three the connect succeeds, which hands out a connection
  // whatever handOut says; the refused context then closes it and supplies the result.
  struct Row {
    HRESULT connect;
    bool handOut;
    HRESULT setContext;
    HRESULT expected;
    const char* journal;
  } rows[] = {
      {E_FAIL, false, S_OK, E_FAIL, "connecter:connect:1/1"},
      {E_FAIL, true, S_OK, E_FAIL, "connecter:connect:1/1 close"},
      {S_OK, false, E_ACCESSDENIED, E_ACCESSDENIED, "connecter:connect:1/1 setcontext close"},
  };
  for (const Row& r : rows) {
    // The rows share one journal and one connecter, so each starts from an empty journal and sets
    // all three knobs.
    journal.Clear();
    connecter->connectResult = r.connect;
    connecter->handOutOnFailure = r.handOut;
    connecter->setContextResult = r.setContext;
    // A raw pointer on purpose: a smart pointer would try to release this made-up value.
    IComm* comm = reinterpret_cast<IComm*>(&journal);  // overwritten with null
    EXPECT_EQ(r.expected, factory->Connect(IpEndPoint{1, 2}, nullptr, context.Get(), &comm, 1, 1));
    EXPECT_EQ(nullptr, comm);
    EXPECT_EQ(r.journal, journal.Text());
  }
}

TEST_F(FactoryTest, ListenThroughARelayThatSetsTheContextFirst) {
  IpEndPoint bound{};
  ASSERT_EQ(S_OK, factory->Listen(IpEndPoint{0, 0}, events.Get(), context.Get(), &bound, 1, 1));
  // The caller's bound was 0:0, so this preset comes from the factory and not from the caller.
  EXPECT_EQ((IpEndPoint{0xFFFFFFFFu, 0xFFFF}), connecter->presetBound);
  EXPECT_EQ((IpEndPoint{0, 5555}), bound);
  ASSERT_TRUE(connecter->lastEvents);
  // The connecter gets a relay in place of the caller's sink.
  EXPECT_NE(events.Get(), connecter->lastEvents.Get());

  // What an accepted connection goes through.
  auto accepted = CreatePooled<CComm>(&journal, COMM_STATE_CONNECTED);
  journal.Clear();
  EXPECT_EQ(S_OK, connecter->lastEvents->OnAttached(accepted.Get()));
  EXPECT_EQ(S_OK, connecter->lastEvents->OnDetached(accepted.Get(), 0));
  // The relay sets the context on attach only; a detach goes straight through to the caller's
  // sink.
  EXPECT_EQ("setcontext attached:ctx detached:0", journal.Text());
}

TEST_F(FactoryTest, FailedListenLeavesBoundAlone) {
  connecter->listenResult = E_FAIL;
  // The connecter is given a preset of the factory's own, which must not leak into the caller's
  // variable when the listen fails.
  IpEndPoint bound{7, 7};
  EXPECT_EQ(E_FAIL, factory->Listen(IpEndPoint{0, 80}, events.Get(), context.Get(), &bound, 1, 1));
  EXPECT_EQ((IpEndPoint{7, 7}), bound);
  EXPECT_EQ(S_FALSE, factory->StopListen(IpEndPoint{0, 80}));
  EXPECT_EQ(S_OK, factory->Close());
}

TEST(CommEventRelay, Results) {
  Journal journal;
  auto comm = CreatePooled<CComm>(&journal, COMM_STATE_CONNECTED);
  // This sink refuses every attach, so its error has to come back through the relay.
  auto refusing = CreatePooled<CEvents>(&journal, E_ACCESSDENIED);
  CQKPtr<IQKUnknown> context = CreatePooled<CEvents>(&journal, S_OK);

  CQKPtr<ICommEvent> relay;
  ASSERT_EQ(S_OK, CreateCommEventRelay(refusing.Get(), context.Get(), relay.Put()));
  EXPECT_EQ(E_ACCESSDENIED, relay->OnAttached(comm.Get()));
  // The context is set even though the sink then refuses the connection.
  EXPECT_EQ("setcontext attached:ctx", journal.Text());

  // A failed SetContext ends it before the caller hears anything.
  journal.Clear();
  // A different error from the sink's E_ACCESSDENIED, so the result shows which of the two steps
  // failed.
  comm->setContextResult = E_FAIL;
  EXPECT_EQ(E_FAIL, relay->OnAttached(comm.Get()));
  EXPECT_EQ("setcontext", journal.Text());

  // Without a caller's sink it only sets the context (here: clears it).
  journal.Clear();
  comm->setContextResult = S_OK;
  ASSERT_EQ(S_OK, CreateCommEventRelay(nullptr, nullptr, relay.Put()));
  EXPECT_EQ(S_OK, relay->OnAttached(comm.Get()));
  EXPECT_EQ(S_OK, relay->OnDetached(comm.Get(), 0));
  // A null context is still passed to SetContext, and the detach succeeds without leaving an
  // entry.
  EXPECT_EQ("setcontext:null", journal.Text());
}

TEST(CommunicationFactory, WithoutConnecterIsUnexpected) {
  CQKPtr<ICommunicationFactory> factory;
  // Making a factory without a connecter succeeds; the error appears only when a call needs the
  // connecter.
  ASSERT_EQ(S_OK, CreateCommunicationFactory(nullptr, factory.Put()));
  CQKPtr<IComm> comm;
  IpEndPoint bound{};
  EXPECT_EQ(E_UNEXPECTED, factory->Connect(IpEndPoint{1, 2}, nullptr, nullptr, comm.Put(), 1, 1));
  EXPECT_EQ(E_UNEXPECTED, factory->Listen(IpEndPoint{0, 0}, nullptr, nullptr, &bound, 1, 1));
  EXPECT_EQ(E_UNEXPECTED, factory->StopListen(IpEndPoint{0, 0}));
}

}  // namespace
