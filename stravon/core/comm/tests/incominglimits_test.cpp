// Room for peers that connect to this node: every peer while there is room,
// a share of the total kept for this node's own connections, and when the
// places are full a newcomer takes the place of the one that gave least.
#include <algorithm>
#include <cstdio>
#include <string>

#include "stravon/core/comm/icommunicationserved.h"
#include "stravon/core/comm/incomingplaces.h"
#include "stravon/core/comm/lostplaces.h"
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
  // address but the first, the senior of its /24.
  platform::testclock::Advance(1000);
  CQKPtr<CFakeComm> newcomer;
  EXPECT_EQ(Offer(manager.Get(), kHost + 1, 1, &newcomer), S_OK);
  EXPECT_EQ(nat[0]->closes.load(), 0);
  EXPECT_EQ(nat[1]->closes.load(), 1);
  EXPECT_EQ(Open(nat), places - 1);
  EXPECT_EQ(Unused(), places);
  EXPECT_EQ(newcomer->sinks.size(), 1u);
  manager->OnDetached(nat[1].Get(), 0);  // finds it nowhere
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

TEST_F(IncomingLimits, PeersThatDeliverAndTheSeniorAreProtectedAskingIsNot) {
  SetKernParameterForTest("TotalPeerCapability", 8);  // 4 incoming places (4 kept), one senior
  ASSERT_EQ(IncomingPeerCapability(), 4u);
  ASSERT_EQ(SeniorPlaces(4), 1u);
  CQKPtr<CFakeComm> senior = Incoming(kHost + 3, 1);
  platform::testclock::Advance(10);
  CQKPtr<CFakeComm> asking = Incoming(kHost, 1);
  platform::testclock::Advance(10);
  CQKPtr<CFakeComm> serving = Incoming(kHost + 1, 1);
  platform::testclock::Advance(10);
  CQKPtr<CFakeComm> usedByUs = Incoming(kHost + 2, 1);
  // Fetched over, but it has delivered nothing: no protection.
  ASSERT_EQ(manager->UseCommunication(usedByUs.Get()), S_OK);
  ASSERT_EQ(manager->UseCommunication(serving.Get()), S_OK);
  CQKPtr<ICommunicationServed> served = CQKPtr<ICommunicationManager>(manager.Get()).Query<ICommunicationServed>();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->NoteServed(serving.Get()), S_OK);
  CQKPtr<CFakeComm> stranger = CreatePooled<CFakeComm>();
  EXPECT_EQ(served->NoteServed(stranger.Get()), S_FALSE);
  // Asking often and lately earns nothing.
  for (int i = 0; i < 5; ++i) AskOnce(asking.Get());
  EXPECT_EQ(Workload(asking.Get()), 5u);
  platform::testclock::Advance(1000);
  // The one that asked gives way to the first newcomer (the oldest of those
  // that gave nothing, the senior apart), the one fetched over to the
  // next, the first newcomer to the third.
  CQKPtr<CFakeComm> first, second, third;
  EXPECT_EQ(Offer(manager.Get(), kHost + 4, 1, &first), S_OK);
  EXPECT_EQ(asking->closes.load(), 1);
  platform::testclock::Advance(1000);
  EXPECT_EQ(Offer(manager.Get(), kHost + 5, 1, &second), S_OK);
  EXPECT_EQ(usedByUs->closes.load(), 1);
  EXPECT_EQ(Using(), 1u);
  AskOnce(first.Get());
  AskOnce(first.Get());
  EXPECT_EQ(Offer(manager.Get(), kHost + 6, 1, &third), S_OK);
  EXPECT_EQ(first->closes.load(), 1);
  for (CFakeComm* kept : {senior.Get(), serving.Get(), second.Get()}) EXPECT_EQ(kept->closes.load(), 0);
  // Newcomers that delivered are protected too; once all are, the next
  // newcomer is turned away.
  EXPECT_EQ(served->NoteServed(second.Get()), S_OK);
  EXPECT_EQ(served->NoteServed(third.Get()), S_OK);
  CQKPtr<CFakeComm> late;
  EXPECT_EQ(Offer(manager.Get(), kHost + 9, 1, &late), E_ACCESSDENIED);
  manager->OnDetached(late.Get(), 0);
  // Once their deliveries have worn off the one that gave least goes: the
  // one whose last delivery is oldest; the senior stays.
  platform::testclock::Advance(kUsefulSpanMs);
  EXPECT_EQ(Offer(manager.Get(), kHost + 9, 2, nullptr), S_OK);
  EXPECT_EQ(serving->closes.load(), 1);
  for (CFakeComm* kept : {senior.Get(), second.Get(), third.Get()}) EXPECT_EQ(kept->closes.load(), 0);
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

TEST_F(IncomingLimits, APeerThatClosesCostsIts24AMinuteInWhichItTakesNoPlaceFromOthers) {
  SetKernParameterForTest("TotalPeerCapability", 8);  // 4 incoming places (4 kept), one senior
  ASSERT_EQ(IncomingPeerCapability(), 4u);
  CQKPtr<CFakeComm> senior = Incoming(0x0A000001u, 1);
  platform::testclock::Advance(10);
  CQKPtr<CFakeComm> quitter = Incoming(0x0B000001u, 1);
  CQKPtr<CFakeComm> keeper = Incoming(0x0C000001u, 1);
  CQKPtr<CFakeComm> other = Incoming(0x0D000001u, 1);
  // The quitter's peer closes; while there is room its /24 is taken.
  platform::testclock::Advance(1000);
  manager->OnDetached(quitter.Get(), 0);
  CQKPtr<CFakeComm> neighbour;
  EXPECT_EQ(Offer(manager.Get(), 0x0B000002u, 1, &neighbour), S_OK);
  // Full: another of that /24 takes its neighbour's place, the first to go,
  // and none of the others'.
  CQKPtr<CFakeComm> second;
  EXPECT_EQ(Offer(manager.Get(), 0x0B000003u, 1, &second), S_OK);
  EXPECT_EQ(neighbour->closes.load(), 1);
  manager->OnDetached(neighbour.Get(), 0);
  // A stranger takes that /24's place before anyone else's.
  CQKPtr<CFakeComm> stranger;
  EXPECT_EQ(Offer(manager.Get(), 0x0E000001u, 1, &stranger), S_OK);
  EXPECT_EQ(second->closes.load(), 1);
  manager->OnDetached(second.Get(), 0);
  // With no place of its own left, the /24 is turned away for a minute
  // after its last loss.
  platform::testclock::Advance(kLostPlaceSpanMs - 1);
  EXPECT_EQ(Offer(manager.Get(), 0x0B000004u, 1, nullptr), E_ACCESSDENIED);
  platform::testclock::Advance(1);
  Tick();
  EXPECT_EQ(Offer(manager.Get(), 0x0B000004u, 2, nullptr), S_OK);
  EXPECT_EQ(keeper->closes.load(), 1);
  for (CFakeComm* kept : {senior.Get(), other.Get(), stranger.Get()}) EXPECT_EQ(kept->closes.load(), 0);
}

namespace {

// A host that connects from an address of its own and, whenever its
// connection is closed or turned away, connects again `againMs` later.
struct Reconnecting {
  uint32_t address = 0;
  uint32_t againMs = 0;
  CQKPtr<CFakeComm> comm;
  uint32_t nextTry = 0;  // tick of its next try while it holds no place
  uint32_t heldSince = 0;
  uint32_t longestStay = 0;
  uint32_t tries = 0;
  uint32_t refused = 0;
};

Reconnecting ReconnectingHost(uint32_t address, uint32_t againMs, uint32_t firstTry) {
  Reconnecting host;
  host.address = address;
  host.againMs = againMs;
  host.nextTry = firstTry;
  return host;
}

// One step of `host` at `now`: notices the close of its connection (the
// transport reports it to the manager) and tries again when its wait is up.
void StepReconnecting(CCommunicationManager* manager, Reconnecting* host, uint32_t now) {
  if (host->comm && host->comm->closes.load() > 0) {
    manager->OnDetached(host->comm.Get(), 0);
    host->longestStay = std::max(host->longestStay, now - host->heldSince);
    host->comm = nullptr;
    host->nextTry = now + host->againMs;
  }
  if (host->comm || static_cast<int32_t>(now - host->nextTry) < 0) return;
  ++host->tries;
  CQKPtr<CFakeComm> comm;
  if (SUCCEEDED(Offer(manager, host->address, 1, &comm))) {
    host->comm = comm;
    host->heldSince = now;
    // It asks at once, as an honest viewer does; asking earns nothing.
    AskOnce(comm.Get());
  } else {
    ++host->refused;
    manager->OnDetached(comm.Get(), 0);
    host->nextTry = now + host->againMs;
  }
}

}  // namespace

// Squatters from many /24s, one address each, that reconnect 100 ms after
// every close: an honest newcomer that asks (and delivers nothing) keeps
// its place, for the churners take the places of churners.
TEST_F(IncomingLimits, SquattersChurningFromMany24sCannotPushAnHonestNewcomerOut) {
  ASSERT_EQ(IncomingPeerCapability(), 15u);
  const struct {
    uint32_t churners;
  } cases[] = {{15}, {30}};
  constexpr uint32_t kStepMs = 50, kFirstMs = 5000, kRunMs = 40000;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.churners) + " churning /24s");
    manager->Stop();
    ASSERT_EQ(CreateCommunicationManager(owner.Get(), callback.Get(), blacklist.Get(), &manager), S_OK);
    owner->communicationManager = CQKPtr<ICommunicationManager>(manager.Get());
    platform::testclock::SetTick(kT0);
    std::vector<Reconnecting> churners;
    for (uint32_t i = 0; i < c.churners; ++i)
      churners.push_back(ReconnectingHost(0x14000001u + (i << 8), 100, kT0));
    // The newcomer comes when the churners have held every place for a
    // while, and comes back a second after it is closed.
    Reconnecting newcomer = ReconnectingHost(0x0B000001u, 1000, kT0 + kFirstMs);
    uint32_t churnersHolding = 0;
    for (uint32_t t = 0; t <= kRunMs; t += kStepMs) {
      const uint32_t now = GetTickCount();
      for (Reconnecting& host : churners) StepReconnecting(manager.Get(), &host, now);
      StepReconnecting(manager.Get(), &newcomer, now);
      Tick();
      if (t == kRunMs) {
        churnersHolding = 0;
        for (const Reconnecting& host : churners) churnersHolding += host.comm ? 1 : 0;
        if (newcomer.comm) newcomer.longestStay = std::max(newcomer.longestStay, now - newcomer.heldSince);
      }
      platform::testclock::Advance(kStepMs);
    }
    uint32_t reconnects = 0;
    for (const Reconnecting& host : churners) reconnects += host.tries;
    std::printf("%u churning /24s (%u tries, %u places held at the end): the newcomer's longest stay %u ms of %u, "
                "%u tries, %u turned away\n",
                c.churners, reconnects, churnersHolding, newcomer.longestStay, kRunMs - kFirstMs, newcomer.tries,
                newcomer.refused);
    EXPECT_GE(newcomer.longestStay, 30000u);
    EXPECT_EQ(newcomer.tries, 1u);
    // The churners still hold every other place.
    EXPECT_EQ(churnersHolding, 14u);
    for (Reconnecting& host : churners) host.comm = nullptr;
    newcomer.comm = nullptr;
  }
}
