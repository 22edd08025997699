// Room for peers that connect to this node: every peer while there is room,
// a share of the total kept for this node's own connections, and when the
// places are full a newcomer takes the place of the one that gave least.
#include "stravon/core/comm/icommunicationserved.h"
#include "stravon/core/comm/incomingplaces.h"
#include "stravon/core/comm/peerrequestsink.h"
#include "stravon/core/comm/tests/managerfixture.h"

using namespace commtest;

namespace {

constexpr uint32_t kHost = 0x0A000010u;

class IncomingLimits : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // Requests are answered: the handler takes every one.
    SetPeerRequestHandler([](ICommunicationOwner*, IComm*, IMessage*, bool* handled) -> HRESULT {
      *handled = true;
      return S_OK;
    });
  }
  void TearDown() override {
    SetPeerRequestHandler(nullptr);
    ManagerTest::TearDown();
  }
  // The connections of the incoming places still open.
  static size_t Open(const std::vector<CQKPtr<CFakeComm>>& comms) {
    size_t n = 0;
    for (const auto& c : comms) n += c->closes.load() == 0 ? 1 : 0;
    return n;
  }
};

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

uint32_t Workload(IComm* comm) {
  CQKPtr<ICommunicationTraits> traits;
  uint32_t workload = 0xFFFF;
  if (SUCCEEDED(GetCommunicationTraits(comm, traits.Put()))) traits->GetRequestWorkload(&workload);
  return workload;
}

}  // namespace

TEST_F(IncomingLimits, PeersBehindOneAddressAreAllTakenWhileThereIsRoom) {
  const uint32_t places = IncomingPeerCapability();
  ASSERT_EQ(places, 15u);  // 20 less the 5 kept for this node's own
  std::vector<CQKPtr<CFakeComm>> nat;
  for (uint16_t port = 1; port <= places; ++port) {
    CQKPtr<CFakeComm> comm;
    EXPECT_EQ(Offer(manager.Get(), kHost, port, &comm), S_OK) << port;
    nat.push_back(comm);
  }
  EXPECT_EQ(Unused(), places);
  EXPECT_EQ(Open(nat), places);
  // Full: a newcomer takes the place of the oldest of the most represented
  // address.
  platform::testclock::Advance(1000);
  CQKPtr<CFakeComm> newcomer;
  EXPECT_EQ(Offer(manager.Get(), kHost + 1, 1, &newcomer), S_OK);
  EXPECT_EQ(nat[0]->closes.load(), 1);
  EXPECT_EQ(Open(nat), places - 1);
  EXPECT_EQ(Unused(), places);
  EXPECT_EQ(newcomer->sinks.size(), 1u);
  manager->OnDetached(nat[0].Get(), 0);  // finds it nowhere
  EXPECT_EQ(Unused(), places);
}

TEST_F(IncomingLimits, IncomingConnectionsLeaveTheOutgoingShare) {
  // Five of this node's own connections, then incoming ones up to the
  // total: with the share kept, 15 of them.
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(AddPeer(0x0B000001u + i), S_OK);
  Tick();
  ASSERT_EQ(center->comms.size(), 5u);
  for (const auto& c : center->comms) ASSERT_EQ(manager->OnAttached(c.Get()), S_OK);
  std::vector<CQKPtr<CFakeComm>> in;
  for (uint32_t i = 0; i < 15; ++i) in.push_back(Incoming(kHost + i));
  // Full: a newcomer takes an incoming place, never one of this node's.
  CQKPtr<CFakeComm> newcomer;
  EXPECT_EQ(Offer(manager.Get(), 0x0C000001u, 1, &newcomer), S_OK);
  for (const auto& c : center->comms) EXPECT_EQ(c->closes.load(), 0);
  EXPECT_EQ(Open(in), 14u);
  EXPECT_EQ(Unused(), 20u);
  // With fewer of its own the incoming ones still stop at 15 places.
  for (const auto& c : center->comms) manager->OnDetached(c.Get(), 0);
  EXPECT_EQ(Unused(), 15u);
  EXPECT_EQ(Offer(manager.Get(), 0x0C000002u, 1, nullptr), S_OK);
  EXPECT_EQ(Unused(), 15u);
}

TEST_F(IncomingLimits, UsefulPeersAreProtectedAndTheSilentGoFirst) {
  SetKernParameterForTest("TotalPeerCapability", 8);  // 4 incoming places (4 kept)
  ASSERT_EQ(IncomingPeerCapability(), 4u);
  CQKPtr<CFakeComm> asking = Incoming(kHost, 1);
  CQKPtr<CFakeComm> serving = Incoming(kHost + 1, 1);
  CQKPtr<CFakeComm> usedByUs = Incoming(kHost + 2, 1);
  CQKPtr<CFakeComm> silent = Incoming(kHost + 3, 1);
  // Fetched over, but it has delivered nothing: no protection.
  ASSERT_EQ(manager->UseCommunication(usedByUs.Get()), S_OK);
  ASSERT_EQ(manager->UseCommunication(serving.Get()), S_OK);
  CQKPtr<ICommunicationServed> served = CQKPtr<ICommunicationManager>(manager.Get()).Query<ICommunicationServed>();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->NoteServed(serving.Get()), S_OK);
  CQKPtr<CFakeComm> stranger = CreatePooled<CFakeComm>();
  EXPECT_EQ(served->NoteServed(stranger.Get()), S_FALSE);
  AskOnce(asking.Get());
  AskOnce(asking.Get());
  EXPECT_EQ(Workload(asking.Get()), 2u);
  platform::testclock::Advance(1000);
  // The silent one gives way to the first newcomer (the oldest of those
  // that gave nothing), the one fetched over to the next, the newcomer to
  // the third.
  CQKPtr<CFakeComm> first, second, third;
  EXPECT_EQ(Offer(manager.Get(), kHost + 4, 1, &first), S_OK);
  EXPECT_EQ(silent->closes.load(), 1);
  platform::testclock::Advance(1000);
  EXPECT_EQ(Offer(manager.Get(), kHost + 5, 1, &second), S_OK);
  EXPECT_EQ(usedByUs->closes.load(), 1);
  EXPECT_EQ(Using(), 1u);
  EXPECT_EQ(Offer(manager.Get(), kHost + 6, 1, &third), S_OK);
  EXPECT_EQ(first->closes.load(), 1);
  // Newcomers answered twice are protected too; once all are, the next
  // newcomer is turned away.
  EXPECT_EQ(Offer(manager.Get(), kHost + 7, 1, nullptr), S_OK);  // takes `second`'s place
  EXPECT_EQ(second->closes.load(), 1);
  AskOnce(third.Get());
  AskOnce(third.Get());
  CQKPtr<CFakeComm> fourth;
  EXPECT_EQ(Offer(manager.Get(), kHost + 8, 1, &fourth), S_OK);  // the one of kHost + 7 gave nothing
  for (CFakeComm* kept : {asking.Get(), serving.Get(), third.Get()}) EXPECT_EQ(kept->closes.load(), 0);
  CQKPtr<CFakeComm> late;
  AskOnce(fourth.Get());
  AskOnce(fourth.Get());
  EXPECT_EQ(Offer(manager.Get(), kHost + 9, 1, &late), E_ACCESSDENIED);
  manager->OnDetached(late.Get(), 0);
  // Once usefulness has worn off the one that gave least goes: of those
  // answered twice the one accepted first, after the one that served.
  platform::testclock::Advance(kUsefulSpanMs);
  EXPECT_EQ(Offer(manager.Get(), kHost + 9, 2, nullptr), S_OK);
  EXPECT_EQ(asking->closes.load(), 1);
  for (CFakeComm* kept : {serving.Get(), third.Get(), fourth.Get()}) EXPECT_EQ(kept->closes.load(), 0);
}

TEST_F(IncomingLimits, OnlyAnsweredRequestsCount) {
  CQKPtr<CFakeComm> peer = Incoming(kHost, 1);
  AskOnce(peer.Get());
  EXPECT_EQ(Workload(peer.Get()), 1u);
  // A request the handler refuses (garbage, a foreign session) earns
  // nothing; nor does one left unhandled.
  SetPeerRequestHandler([](ICommunicationOwner*, IComm*, IMessage*, bool* handled) -> HRESULT {
    *handled = true;
    return E_UNEXPECTED;
  });
  AskOnce(peer.Get());
  SetPeerRequestHandler([](ICommunicationOwner*, IComm*, IMessage*, bool* handled) -> HRESULT {
    *handled = false;
    return S_FALSE;
  });
  AskOnce(peer.Get());
  EXPECT_EQ(Workload(peer.Get()), 1u);
  // Requests on this node's own connections are not counted.
  ASSERT_EQ(AddPeer(kHost + 4), S_OK);
  Tick();
  ASSERT_EQ(center->comms.size(), 1u);
  CQKPtr<CFakeComm> outgoing = center->comms[0];
  ASSERT_EQ(manager->OnAttached(outgoing.Get()), S_OK);
  SetPeerRequestHandler([](ICommunicationOwner*, IComm*, IMessage*, bool* handled) -> HRESULT {
    *handled = true;
    return S_OK;
  });
  AskOnce(outgoing.Get());
  EXPECT_EQ(Workload(outgoing.Get()), 0u);
  CQKPtr<ICommunicationTraits> traits;
  ASSERT_EQ(GetCommunicationTraits(peer.Get(), traits.Put()), S_OK);
  uint32_t last = 0;
  traits->GetLastRequestTick(&last);
  EXPECT_EQ(last, kT0);
}

TEST_F(IncomingLimits, AQuietSpareConnectionStaysWhileNoNewcomerNeedsItsPlace) {
  CQKPtr<CFakeComm> working = Incoming(kHost, 1);
  CQKPtr<CFakeComm> spare = Incoming(kHost, 2);
  CQKPtr<CFakeComm> never = Incoming(kHost + 1, 1);
  for (int i = 0; i < 10; ++i) {
    AskOnce(working.Get());
    platform::testclock::Advance(20000);
    Tick();
  }
  EXPECT_EQ(spare->closes.load(), 0);
  EXPECT_EQ(never->closes.load(), 0);
  EXPECT_EQ(Unused(), 3u);
}
