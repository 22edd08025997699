// Server entries over the real factory module: listeners on loopback, and a
// connection accepted on one reaching the sink with traits of its own.
#include <mutex>
#include <vector>

#include "fabrion/tests/moduletest.h"
#include "shared/icommunicationcenter.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/comm/serverentrymanager.h"
#include "testing/fakes/keepingsink.h"

using namespace fabriontest;

namespace {

// Opens two real TCP listeners through a server entry manager, connects to both over loopback and
// checks what the sink receives. The factory has to be registered with the center before an entry
// can open, and the sink has to be set before the first connection arrives. The two accepted
// connections must carry separate traits, proven by writing to one and reading the other. Entries
// are closed before the connections, and the center is cleared last.
constexpr int32_t kTcp = 16;
constexpr uint32_t kLoopback = 0x7F000001u;

using testfakes::CKeepingSink;

using ServerEntryLoopback = FabrionOnTestClock;

}  // namespace

TEST_F(ServerEntryLoopback, AcceptedConnectionsReachTheSinkWithTheirOwnTraits) {
  CQKPtr<ICommunicationCenter> center;
  ASSERT_EQ(fabrion->CreateCommunicationCenter(center.Put()), S_OK);
  CQKPtr<ICommunicationFactory> factory;
  ASSERT_EQ(fabrion->CreateCommunicationFactory(factory.Put()), S_OK);
  ASSERT_EQ(center->RegisterFactory(kTcp, factory.Get()), S_OK);

  CQKPtr<CServerEntryManager> entries = CreateServerEntryManager(center.Get());
  auto sink = CreatePooled<CKeepingSink>();
  entries->SetEventSink(sink.Get());
  IpEndPoint first{}, second{};
  // Port 0 lets the system pick a free port; the bound endpoint handed back is what the connects
  // below must use.
  ASSERT_EQ(entries->OpenEntry(kTcp, IpEndPoint{0, 0}, &first), S_OK);
  ASSERT_EQ(entries->OpenEntry(kTcp, IpEndPoint{0, 0}, &second), S_OK);
  EXPECT_NE(first.port, 0);
  EXPECT_NE(second.port, 0);
  EXPECT_NE(first.port, second.port);
  IpEndPoint unused{};
  // `first` is the bound endpoint of an open entry, so it counts as a duplicate; type 17 fails
  // because only kTcp has a factory.
  EXPECT_EQ(entries->OpenEntry(kTcp, first, &unused), E_ACCESSDENIED);
  EXPECT_EQ(entries->OpenEntry(17, IpEndPoint{0, 0}, &unused), E_UNEXPECTED);

  std::vector<CQKPtr<IComm>> outgoing(2);
  ASSERT_EQ(center->Connect(kTcp, IpEndPoint{kLoopback, first.port}, nullptr, nullptr, outgoing[0].Put(), 1, 1), S_OK);
  ASSERT_EQ(center->Connect(kTcp, IpEndPoint{kLoopback, second.port}, nullptr, nullptr, outgoing[1].Put(), 1, 1),
            S_OK);
  // Accepts arrive asynchronously, so the test polls, and each poll moves the test clock 10 ms for
  // code that waits on it.
  ASSERT_TRUE(WaitFor([&] {
    platform::testclock::Advance(10);
    return sink->Accepted().size() == 2;
  }));
  std::vector<CQKPtr<IComm>> accepted = sink->Accepted();
  CQKPtr<ICommunicationTraits> a, b;
  // The order of accepting need not match the order of connecting, so the checks compare the two
  // connections without tying either to a listener.
  ASSERT_EQ(GetCommunicationTraits(accepted[0].Get(), a.Put()), S_OK);
  ASSERT_EQ(GetCommunicationTraits(accepted[1].Get(), b.Put()), S_OK);
  EXPECT_NE(a.Get(), b.Get());
  a->SetValue(4);
  uint32_t value = 9;
  b->GetValue(&value);
  EXPECT_EQ(value, 0u);
  int32_t direction = -1, type = -1;
  accepted[0]->GetDirection(&direction);
  a->GetConnectionType(&type);
  EXPECT_EQ(direction, 1);
  EXPECT_EQ(type, kTcp);

  EXPECT_EQ(entries->CloseAll(), S_OK);
  uint32_t count = 9;
  entries->GetEntryCount(&count);
  EXPECT_EQ(count, 0u);
  for (auto& comm : accepted) comm->Close();
  for (auto& comm : outgoing) comm->Close();
  EXPECT_EQ(center->Clear(), S_OK);
}
