// The communication center: dispatch by connection type, replacement and
// release of factories, and Clear.
#include <gtest/gtest.h>

#include <string>

#include "fabrion/communicationcenter.h"
#include "fabrion/tests/commfakes.h"

using namespace commfake;

namespace {

// Journals "<name>:<call>" and answers every call with `result`; the
// journal also shows its destruction.
class CFactory : public ICommunicationFactory {
 public:
  // The journal is only borrowed and the destructor writes to it, so it must outlive every factory
  // made on it.
  CFactory(Journal* j, std::string name, HRESULT result) : m_journal(j), m_name(std::move(name)), m_result(result) {}
  ~CFactory() { m_journal->Add(m_name + ":gone"); }
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ICommunicationFactory>(this, iid, out);
  }
  HRESULT Connect(const IpEndPoint& target, ICommEvent*, IQKUnknown* context, IComm** comm, uint16_t version,
                  uint16_t minVersion) override {
    // A connect to port 8000 with version 3, minimum 2 and a context reads
    // "tcp:connect:8000:3/2:ctx"; without a context the last part is missing.
    m_journal->Add(m_name + ":connect:" + Num(target.port) + ":" + Num(version) + "/" + Num(minVersion) +
                   (context ? ":ctx" : ""));
    // No connection is ever handed out, not even when the configured result is S_OK.
    if (comm != nullptr) *comm = nullptr;
    return m_result;
  }
  HRESULT Listen(const IpEndPoint& entry, ICommEvent*, IQKUnknown*, IpEndPoint* bound, uint16_t, uint16_t) override {
    m_journal->Add(m_name + ":listen:" + Num(entry.port));
    // The bound end point is filled in whatever the result, so a test can see it come back
    // alongside a failure code.
    if (bound != nullptr) *bound = IpEndPoint{0, 4242};
    return m_result;
  }
  HRESULT StopListen(const IpEndPoint& entry) override {
    m_journal->Add(m_name + ":stop:" + Num(entry.port));
    return m_result;
  }
  HRESULT Close() override {
    m_journal->Add(m_name + ":close");
    return S_OK;
  }

 private:
  Journal* m_journal;
  std::string m_name;
  HRESULT m_result;
};

// Test bodies keep their centers in locals, which go before the fixture's journal does; factories
// released that late can still write to it.
class CenterTest : public ::testing::Test {
 protected:
  // EXPECT is used because the ASSERT macros need a function that returns void.
  CQKPtr<ICommunicationCenter> NewCenter() {
    CQKPtr<ICommunicationCenter> c;
    EXPECT_EQ(S_OK, CreateCommunicationCenter(c.Put()));
    return c;
  }
  // Tests pass the returned temporary straight into RegisterFactory. It dies at the end of that
  // statement, which leaves the center as the only holder, so ":gone" marks the moment the center
  // lets go.
  CQKPtr<ICommunicationFactory> Factory(const std::string& name, HRESULT result = S_OK) {
    return CreatePooled<CFactory>(&journal, name, result);
  }
  Journal journal;
};

TEST_F(CenterTest, UnknownTypeIsUnexpectedAndTouchesNothing) {
  auto center = NewCenter();
  ASSERT_EQ(S_OK, center->RegisterFactory(16, Factory("tcp").Get()));
  CQKPtr<IComm> comm;
  // A preset that the fake's Listen would overwrite with port 4242, so a stray call would show
  // here too.
  IpEndPoint bound{1, 1};
  const IpEndPoint ep{0x7F000001, 8000};
  EXPECT_EQ(E_UNEXPECTED, center->Connect(17, ep, nullptr, nullptr, comm.Put(), 1, 1));
  EXPECT_EQ(E_UNEXPECTED, center->Listen(17, ep, nullptr, nullptr, &bound, 1, 1));
  EXPECT_EQ(E_UNEXPECTED, center->StopListen(17, ep));
  EXPECT_EQ((IpEndPoint{1, 1}), bound);
  // Empty also means that the factory under 16 was neither called in place of the missing 17 nor
  // released.
  EXPECT_EQ("", journal.Text());
}

TEST_F(CenterTest, ForwardsArgumentsAndResults) {
  auto center = NewCenter();
  ASSERT_EQ(S_OK, center->RegisterFactory(16, Factory("tcp", E_ACCESSDENIED).Get()));
  CQKPtr<IComm> comm;
  IpEndPoint bound{};
  // The center itself stands in as the context, since any object will do; only its presence is
  // journaled.
  EXPECT_EQ(E_ACCESSDENIED, center->Connect(16, IpEndPoint{1, 8000}, nullptr, center.Get(), comm.Put(), 3, 2));
  EXPECT_EQ(E_ACCESSDENIED, center->Listen(16, IpEndPoint{0, 0}, nullptr, nullptr, &bound, 1, 1));
  EXPECT_EQ((IpEndPoint{0, 4242}), bound);
  EXPECT_EQ(E_ACCESSDENIED, center->StopListen(16, IpEndPoint{0, 4242}));
  EXPECT_EQ("tcp:connect:8000:3/2:ctx tcp:listen:0 tcp:stop:4242", journal.Text());
}

TEST_F(CenterTest, RegisteringAgainReplacesAndReleasesTheFirst) {
  auto center = NewCenter();
  ASSERT_EQ(S_OK, center->RegisterFactory(16, Factory("first").Get()));
  ASSERT_EQ(S_OK, center->RegisterFactory(16, Factory("second").Get()));
  // Replacement releases without closing: there is no "first:close" before it.
  EXPECT_EQ("first:gone", journal.Text());
  EXPECT_EQ(S_OK, center->StopListen(16, IpEndPoint{0, 1}));
  EXPECT_EQ("first:gone second:stop:1", journal.Text());
  EXPECT_EQ(E_POINTER, center->RegisterFactory(17, nullptr));
}

TEST_F(CenterTest, UnregisterReleasesAndIgnoresUnknownTypes) {
  auto center = NewCenter();
  ASSERT_EQ(S_OK, center->RegisterFactory(16, Factory("tcp").Get()));
  // Removing a type that was never registered still succeeds, and the factory under 16 stays.
  EXPECT_EQ(S_OK, center->UnregisterFactory(17));
  EXPECT_EQ("", journal.Text());
  EXPECT_EQ(S_OK, center->UnregisterFactory(16));
  // As with replacement, the factory is let go without a Close call; in these tests only Clear
  // closes.
  EXPECT_EQ("tcp:gone", journal.Text());
  EXPECT_EQ(E_UNEXPECTED, center->StopListen(16, IpEndPoint{0, 1}));
}

TEST_F(CenterTest, ClearClosesInTypeOrderThenReleases) {
  auto center = NewCenter();
  EXPECT_EQ(S_OK, center->Clear());
  // Registered as 17, 1, 16, so the expected order 1, 16, 17 can't come from the order of
  // registration.
  ASSERT_EQ(S_OK, center->RegisterFactory(17, Factory("udp").Get()));
  ASSERT_EQ(S_OK, center->RegisterFactory(1, Factory("http").Get()));
  ASSERT_EQ(S_OK, center->RegisterFactory(16, Factory("tcp").Get()));
  EXPECT_EQ(S_OK, center->Clear());
  // Closed in type order; released afterwards (in no particular order).
  EXPECT_EQ(0u, journal.Text().find("http:close tcp:close udp:close "));
  // A count of exactly one catches a factory that was kept as well as one journaled twice.
  for (const char* gone : {"http:gone", "tcp:gone", "udp:gone"}) EXPECT_EQ(1u, journal.Count(gone)) << gone;
  EXPECT_EQ(E_UNEXPECTED, center->StopListen(16, IpEndPoint{0, 1}));
}

// A factory may unregister itself (the center holds it for the call).
TEST_F(CenterTest, FactoryMayLeaveDuringItsCall) {
  auto center = NewCenter();
  class CLeaving : public CFactory {
   public:
    CLeaving(Journal* j, ICommunicationCenter* c) : CFactory(j, "leaving", S_OK), m_center(c) {}
    HRESULT StopListen(const IpEndPoint& entry) override {
      // This drops the center's registration while the call is still running. The next line uses
      // the object's members, so without a reference held for the call it would run on a destroyed
      // factory.
      m_center->UnregisterFactory(16);
      return CFactory::StopListen(entry);
    }

   private:
    ICommunicationCenter* m_center;
  };
  ASSERT_EQ(S_OK, center->RegisterFactory(16, CreatePooled<CLeaving>(&journal, center.Get()).Get()));
  EXPECT_EQ(S_OK, center->StopListen(16, IpEndPoint{0, 9}));
  // "stop" before "gone" shows that the object lived until its method had returned.
  EXPECT_EQ("leaving:stop:9 leaving:gone", journal.Text());
}

}  // namespace
