// The source address of outgoing connections (SetSockSettings with
// SOCK_SETTINGS_LOCAL_ADDRESS): a process pinned to one loopback address
// connects from it, address 0 lets the system choose again, and a source
// that cannot be bound fails the connect at once.
#include <gtest/gtest.h>

#include <atomic>

#include "shared/pooled.h"
#include "wirespan/connecter.h"
#include "wirespan/engine.h"
#include "wirespan/opcontext.h"
#include "wirespan/tests/recordingsinks.h"
#include "wirespan/tests/sockfixture.h"

using recsink::CEventSink;
using recsink::Journal;
using socktest::Loopback;
using socktest::WaitUntil;

namespace {

class SourceAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    connecter = CreatePooled<CConnecter>();
    ASSERT_EQ(S_OK, connecter->Start(1));
    accepted = CreatePooled<CEventSink>(&serverJournal);
    accepted->onAttached = [this](IComm* comm) {
      IpEndPoint peer{0, 0};
      comm->GetPeerEndPoint(&peer);
      lastSource = peer.address;
    };
    ASSERT_EQ(S_OK, connecter->Listen(Loopback(0), accepted.Get(), &bound, 1, 1));
  }
  void TearDown() override {
    connecter->SetSockSettings(SOCK_SETTINGS_LOCAL_ADDRESS, IpEndPoint{0, 0}, nullptr, nullptr);
    connecter->Stop();
    connecter = nullptr;
    CEngine::Instance().Stop();
    EXPECT_EQ(0u, COpContext::LiveCount());
  }
  // Connects to the listener; the address the accepted connection sees as
  // its peer's (host order), 0 when none was accepted in time.
  uint32_t ConnectAndSeeSource() {
    const size_t before = serverJournal.Count("attached");
    lastSource = 0;
    CQKPtr<IComm> comm;
    auto events = CreatePooled<CEventSink>(&journal);
    if (FAILED(connecter->Connect(bound, events.Get(), comm.Put(), 1, 1))) return 0;
    const bool seen = WaitUntil([&] { return serverJournal.Count("attached") == before + 1; });
    comm->Close();
    return seen ? lastSource.load() : 0;
  }
  CQKPtr<CConnecter> connecter;
  CQKPtr<CEventSink> accepted;
  Journal journal, serverJournal;
  IpEndPoint bound{0, 0};
  std::atomic<uint32_t> lastSource{0};
};

TEST_F(SourceAddress, OutgoingConnectionsLeaveFromThePinnedAddress) {
  EXPECT_EQ(0x7F000001u, ConnectAndSeeSource());  // the system's choice toward 127.0.0.1
  ASSERT_EQ(S_OK, connecter->SetSockSettings(SOCK_SETTINGS_LOCAL_ADDRESS, IpEndPoint{0x7F000A07u, 0}, nullptr,
                                             nullptr));
  EXPECT_EQ(0x7F000A07u, ConnectAndSeeSource());
  EXPECT_EQ(0x7F000A07u, ConnectAndSeeSource());  // every connection, each from a port of its own
  // Other modes are kept but change nothing.
  ASSERT_EQ(S_OK, connecter->SetSockSettings(0, IpEndPoint{0x7F000A08u, 0}, L"a", L"b"));
  EXPECT_EQ(0x7F000A07u, ConnectAndSeeSource());
  ASSERT_EQ(S_OK, connecter->SetSockSettings(SOCK_SETTINGS_LOCAL_ADDRESS, IpEndPoint{0, 0}, nullptr, nullptr));
  EXPECT_EQ(0x7F000001u, ConnectAndSeeSource());
}

TEST_F(SourceAddress, ASourceThatCannotBeBoundFailsTheConnectAtOnce) {
  // 192.0.2.1 (a documentation address) is on no interface of this machine.
  ASSERT_EQ(S_OK, connecter->SetSockSettings(SOCK_SETTINGS_LOCAL_ADDRESS, IpEndPoint{0xC0000201u, 0}, nullptr,
                                             nullptr));
  CQKPtr<IComm> comm;
  auto events = CreatePooled<CEventSink>(&journal);
  EXPECT_TRUE(FAILED(connecter->Connect(bound, events.Get(), comm.Put(), 1, 1)));
  EXPECT_EQ(nullptr, comm.Get());
  EXPECT_EQ(0u, serverJournal.Count("attached"));
}

}  // namespace
