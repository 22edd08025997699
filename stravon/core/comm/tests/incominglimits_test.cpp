// What peers that connect to this node may hold: a few connections per
// remote address, and a slot only while they ask for something.
#include "stravon/core/comm/peerrequestsink.h"
#include "stravon/core/comm/tests/managerfixture.h"

using namespace commtest;

namespace {

constexpr uint32_t kHost = 0x0A000010u;

using IncomingLimits = ManagerTest;

// A connection from `address`:`port` offered to the manager; its result.
HRESULT Offer(CCommunicationManager* manager, uint32_t address, uint16_t port, CQKPtr<CFakeComm>* out) {
  CQKPtr<CFakeComm> comm = CreatePooled<CFakeComm>();
  comm->direction = 1;
  comm->peer = IpEndPoint{address, port};
  CQKPtr<CCommunicationTraits> traits = CreateCommunicationTraits(16, nullptr);
  comm->SetContext(traits.Get());
  const HRESULT hr = manager->OnAttached(comm.Get());
  if (out != nullptr) *out = comm;
  return hr;
}

// One request of the peer, as the transport offers it to the sinks.
void AskOnce(CFakeComm* comm) {
  ASSERT_EQ(comm->sinks.size(), 1u);
  bool handled = false;
  comm->sinks[0]->OnRequest(comm, nullptr, &handled);
}

}  // namespace

TEST_F(IncomingLimits, OneHostTakesAtMostFourOfTheSlots) {
  // One host on twenty ports: four get in.
  std::vector<CQKPtr<CFakeComm>> attacker;
  int refused = 0;
  for (uint16_t port = 1; port <= 20; ++port) {
    CQKPtr<CFakeComm> comm;
    const HRESULT hr = Offer(manager.Get(), kHost, port, &comm);
    if (hr == E_ACCESSDENIED)
      ++refused;
    else if (hr == S_OK)
      attacker.push_back(comm);
  }
  EXPECT_EQ(attacker.size(), kMaxIncomingPerAddress);
  EXPECT_EQ(refused, 16);
  // Sixteen other hosts fill the rest of the twenty, one more is refused by
  // the total.
  for (uint32_t i = 1; i <= 16; ++i) EXPECT_EQ(Offer(manager.Get(), kHost + i, 9000, nullptr), S_OK) << i;
  EXPECT_EQ(Unused(), 20u);
  CQKPtr<CFakeComm> late;
  EXPECT_EQ(Offer(manager.Get(), kHost + 17, 9000, &late), E_ACCESSDENIED);
  manager->OnDetached(late.Get(), 0);  // the transport closes it
  // The host's own slot comes back when one of its connections goes.
  manager->OnDetached(attacker[0].Get(), 0);
  EXPECT_EQ(Offer(manager.Get(), kHost, 21, nullptr), S_OK);
  EXPECT_EQ(Offer(manager.Get(), kHost, 22, nullptr), E_ACCESSDENIED);
}

TEST_F(IncomingLimits, ConnectionsOfThisNodeToTheHostAreNotCounted) {
  // This node's own connection to the host, then four of the host's.
  ASSERT_EQ(AddPeer(kHost), S_OK);
  Tick();
  ASSERT_EQ(center->comms.size(), 1u);
  EXPECT_EQ(manager->OnAttached(center->comms[0].Get()), S_OK);
  for (uint16_t port = 1; port <= kMaxIncomingPerAddress; ++port)
    EXPECT_EQ(Offer(manager.Get(), kHost, port, nullptr), S_OK) << port;
  EXPECT_EQ(Offer(manager.Get(), kHost, 99, nullptr), E_ACCESSDENIED);
  // Connections the host's peers keep in use or free still count.
  CQKPtr<CFakeComm> other = Incoming(kHost + 1, 1);
  manager->UseCommunication(other.Get());
  for (uint16_t port = 2; port <= kMaxIncomingPerAddress; ++port) Incoming(kHost + 1, port);
  EXPECT_EQ(Offer(manager.Get(), kHost + 1, 99, nullptr), E_ACCESSDENIED);
  manager->FreeCommunication(other.Get());
  EXPECT_EQ(Offer(manager.Get(), kHost + 1, 98, nullptr), E_ACCESSDENIED);
}

TEST_F(IncomingLimits, APeerThatAsksNothingLeavesAtTheFirstRequestTime) {
  CQKPtr<CFakeComm> silent = Incoming(kHost, 1);
  CQKPtr<CFakeComm> asking = Incoming(kHost + 1, 1);
  CQKPtr<CFakeComm> usedByUs = Incoming(kHost + 2, 1);
  CQKPtr<CFakeComm> usedBefore = Incoming(kHost + 3, 1);
  ASSERT_EQ(manager->UseCommunication(usedByUs.Get()), S_OK);
  // This node used it, gave it back and takes it up again: it stays like
  // any connection of its own.
  ASSERT_EQ(manager->UseCommunication(usedBefore.Get()), S_OK);
  ASSERT_EQ(manager->FreeCommunication(usedBefore.Get()), S_OK);
  ASSERT_EQ(manager->ReactivateCommunication(usedBefore.Get(), 0), S_OK);
  // An outgoing connection that waits unused is not judged by its peer's
  // requests.
  ASSERT_EQ(AddPeer(kHost + 4), S_OK);
  Tick();
  ASSERT_EQ(center->comms.size(), 1u);
  CQKPtr<CFakeComm> outgoing = center->comms[0];
  ASSERT_EQ(manager->OnAttached(outgoing.Get()), S_OK);
  // A request on this node's own connection is not a peer's first request.
  AskOnce(outgoing.Get());
  CQKPtr<ICommunicationTraits> traits;
  ASSERT_EQ(GetCommunicationTraits(outgoing.Get(), traits.Put()), S_OK);
  uint32_t workload = 1;
  traits->GetRequestWorkload(&workload);
  EXPECT_EQ(workload, 0u);

  platform::testclock::Advance(kFirstRequestMs / 2);
  AskOnce(asking.Get());
  platform::testclock::Advance(kFirstRequestMs / 2 - 1);
  Tick();
  EXPECT_EQ(silent->closes.load(), 0);
  EXPECT_EQ(Unused(), 4u);
  platform::testclock::Advance(1);
  Tick();
  EXPECT_EQ(silent->closes.load(), 1);
  EXPECT_EQ(Unused(), 3u);  // the asking peer, this node's reactivated one and its outgoing one
  for (CFakeComm* kept : {asking.Get(), usedByUs.Get(), usedBefore.Get(), outgoing.Get()})
    EXPECT_EQ(kept->closes.load(), 0);
  EXPECT_EQ(Using(), 1u);
  // The request was counted where the rules read it.
  ASSERT_EQ(GetCommunicationTraits(asking.Get(), traits.Put()), S_OK);
  traits->GetRequestWorkload(&workload);
  EXPECT_EQ(workload, 1u);
  uint32_t last = 0;
  traits->GetLastRequestTick(&last);
  EXPECT_EQ(last, kT0 + kFirstRequestMs / 2);
  // Well after the first request time nothing more goes.
  platform::testclock::Advance(100000);
  Tick();
  EXPECT_EQ(asking->closes.load(), 0);
  EXPECT_EQ(Unused(), 3u);
}
