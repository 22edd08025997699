// The communication manager's lists, tick and connection events.
#include "stravon/core/comm/peerrequestsink.h"
#include "stravon/core/comm/tests/managerfixture.h"

using namespace commtest;

namespace {

// The tests build neighbours from this base (kPeer + 1, kPeer + 2) and take other connections from
// separate ranges. The pending list knows a peer by address alone, so two entries sharing an
// address by accident would change the expected counts.
constexpr uint32_t kPeer = 0x0A000010u;

using CommunicationManager = ManagerTest;

}  // namespace

TEST_F(CommunicationManager, JoinsTheTickInClassZeroAndAnswersItsInterfaces) {
  EXPECT_EQ(body->lastClass, 0);
  CQKPtr<ICommEvent> events;
  CQKPtr<IXDebugger> debugger;
  CQKPtr<ITimePiece> piece;
  EXPECT_EQ(manager->QueryInterface(ICommEvent::Iid(), events.PutVoid()), S_OK);
  EXPECT_EQ(manager->QueryInterface(IXDebugger::Iid(), debugger.PutVoid()), S_OK);
  // The manager is driven by the tick but does not hand out ITimePiece, so a caller cannot reach
  // its tick through QueryInterface.
  EXPECT_EQ(manager->QueryInterface(ITimePiece::Iid(), piece.PutVoid()), E_NOINTERFACE);
  CQKPtr<ICommEvent> own;
  EXPECT_EQ(manager->GetCommEvent(own.Put()), S_OK);
  EXPECT_EQ(own.Get(), events.Get());

  // Without a thread body there is no tick to join. Creation fails as a whole and the out pointer
  // stays empty.
  owner->threadBody = nullptr;
  CQKPtr<CCommunicationManager> other;
  EXPECT_EQ(CreateCommunicationManager(owner.Get(), callback.Get(), blacklist.Get(), &other), E_UNEXPECTED);
  EXPECT_FALSE(other);
}

TEST_F(CommunicationManager, PendingPeersAreKnownByAddressAlone) {
  EXPECT_EQ(AddPeer(kPeer), S_OK);
  // Port 7001 differs from the default 7000 used one line up, yet the peer is refused as a
  // duplicate, because the port plays no part in the match.
  EXPECT_EQ(AddPeer(kPeer, 0, true, 7001), E_ACCESSDENIED);
  EXPECT_EQ(AddPeer(kPeer + 1, 0, false), S_OK);  // to the front
  EXPECT_EQ(AddPeer(kPeer + 2), S_OK);
  IpEndPoint at{};
  int32_t type = 0;
  // The list now reads kPeer + 1, kPeer, kPeer + 2, since the false argument put the second peer
  // at the front. Index 2 is therefore the last entry and index 3 lies past the end.
  ASSERT_EQ(manager->GetPendingPeer(0, &type, &at), S_OK);
  EXPECT_EQ(at, (IpEndPoint{kPeer + 1, 7000}));
  EXPECT_EQ(type, 16);
  ASSERT_EQ(manager->GetPendingPeer(2, nullptr, &at), S_OK);
  EXPECT_EQ(at.address, kPeer + 2);
  EXPECT_EQ(manager->GetPendingPeer(3, nullptr, nullptr), E_UNEXPECTED);

  // A peer already connected: refused in use, re-activated when free.
  CQKPtr<CFakeComm> inUse = Incoming(0x0A000020u);
  manager->UseCommunication(inUse.Get());
  EXPECT_EQ(AddPeer(0x0A000020u), E_ACCESSDENIED);
  CQKPtr<CFakeComm> free = FreeOne(0x0A000021u);
  // S_FALSE tells the caller that nothing was queued: the free connection to that address moves to
  // the re-activating list instead, which is why the pending count below is still 3.
  EXPECT_EQ(AddPeer(0x0A000021u, 500), S_FALSE);
  EXPECT_EQ(Free(), 0u);
  EXPECT_EQ(ReActivating(), 1u);
  EXPECT_EQ(Pending(), 3u);
}

TEST_F(CommunicationManager, ThePendingListIsBounded) {
  for (uint32_t i = 0; i < kMaxPendingPeers; ++i) ASSERT_EQ(AddPeer(0x0B000000u + i, 0xFFFFFFFFu), S_OK);
  // This address is not in the list yet, so the refusal comes from the bound and not from the
  // duplicate check.
  EXPECT_EQ(AddPeer(0x0C000000u), E_ACCESSDENIED);
  EXPECT_EQ(Pending(), kMaxPendingPeers);
}

TEST_F(CommunicationManager, PendingPeersAreConnectedWhenDueAndAFewAtATime) {
  AddPeer(kPeer, 0xFFFFFFFFu);  // never
  AddPeer(kPeer + 1, 1000);
  // Ten peers are now pending and eight are due. The tick starts seven, which leaves three: the
  // one that never comes due, the one waiting 1000 ms and the last of these eight.
  for (uint32_t i = 0; i < 8; ++i) AddPeer(0x0B000000u + i, 0);
  Tick();
  EXPECT_EQ(Preparing(), 7u);  // MaxPreparingPeerCount
  EXPECT_EQ(Pending(), 3u);
  EXPECT_EQ(center->connects.size(), 7u);
  Tick();
  EXPECT_EQ(center->connects.size(), 7u);  // full

  // One opens: the next tick starts at most one more.
  ASSERT_EQ(manager->OnAttached(center->comms[0].Get()), S_OK);
  EXPECT_EQ(Unused(), 1u);
  EXPECT_EQ(center->comms[0]->idleTimeout.load(), 150000u);
  EXPECT_EQ(center->comms[0]->sinks.size(), 1u);  // the peer-request sink
  // Opening one connection left six preparing, so there is room for one. Both kPeer + 1 and the
  // last zero-wait peer are due now. The tick walks the list in order and takes kPeer + 1, as it
  // was added earlier.
  platform::testclock::Advance(1000);
  Tick();
  EXPECT_EQ(Preparing(), 7u);
  EXPECT_EQ(center->connects.size(), 8u);
  EXPECT_EQ(center->connects.back().address, kPeer + 1);  // due now, ahead in the list
  platform::testclock::Advance(3600000);
  // Detaching a preparing connection gives its place back, and the last due peer can start. A wait
  // of 0xFFFFFFFF is not a long wait but no due time at all, so even an hour does not release
  // kPeer.
  manager->OnDetached(center->comms[1].Get(), 0);
  Tick();
  Tick();
  EXPECT_EQ(Pending(), 1u);  // the one that never comes due
  IpEndPoint left{};
  manager->GetPendingPeer(0, nullptr, &left);
  EXPECT_EQ(left.address, kPeer);
}

// A peer added, or a connection put back, at the very tick that stands for
// "never" still comes due.
TEST_F(CommunicationManager, WaitsStartedAtTheLastTickOfTheClockComeDue) {
  platform::testclock::SetTick(0xFFFFFFFFu);
  AddPeer(kPeer, 0);
  AddPeer(kPeer + 1, 500);
  CQKPtr<CFakeComm> free = FreeOne(0x0A000301u);
  bool needMore = false;
  // With so few connections the manager is below its target, so Replenish moves the free
  // connection to the re-activating list. Its wait starts at tick 0xFFFFFFFF, like those of the
  // two peers.
  EXPECT_EQ(manager->Replenish(&needMore), S_OK);
  EXPECT_EQ(ReActivating(), 1u);
  Tick();
  EXPECT_EQ(center->connects.size(), 1u);
  EXPECT_EQ(ReActivating(), 0u);
  // The clock goes from 0xFFFFFFFF to 500. The wait of 500 is over only if elapsed time is taken
  // as an unsigned difference, here 501; comparing raw tick values would go wrong at the wrap.
  platform::testclock::Advance(501);  // across the wrap
  Tick();
  EXPECT_EQ(center->connects.size(), 2u);
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(CommunicationManager, RefusedConnectsDropThePeer) {
  blacklist->bars[kPeer] = 1000;
  AddPeer(kPeer);
  // This switch does not stop the connect call itself: one connection is still made for kPeer + 1,
  // then closed at once without entering the preparing list.
  SetKernParameterForTest("debug_params.CreateCommunication", 0);
  AddPeer(kPeer + 1);
  Tick();
  EXPECT_EQ(Pending(), 0u);
  EXPECT_EQ(Preparing(), 0u);
  ASSERT_EQ(center->connects.size(), 1u);  // the barred one was never tried
  EXPECT_EQ(center->comms[0]->closes.load(), 1);  // connecting is switched off
  SetKernParameterForTest("debug_params.CreateCommunication", 1);
  // A connect that fails outright also uses up the pending entry. The peer is not put back for
  // another try, so the sum of both lists is zero.
  center->connectResult = E_FAIL;
  AddPeer(kPeer + 2);
  Tick();
  EXPECT_EQ(Pending() + Preparing(), 0u);
}

TEST_F(CommunicationManager, ConnectionEventsAreChecked) {
  CQKPtr<CFakeComm> stranger = CreatePooled<CFakeComm>();
  // Direction 0 is a connection this node opened and 1 is one a peer opened. An outgoing one must
  // already be in the preparing list, other values are refused as unexpected, and a failure to
  // read the direction is passed back unchanged.
  stranger->direction = 0;
  EXPECT_EQ(manager->OnAttached(stranger.Get()), E_ACCESSDENIED);  // never prepared
  stranger->direction = 5;
  EXPECT_EQ(manager->OnAttached(stranger.Get()), E_UNEXPECTED);
  stranger->directionResult = E_FAIL;
  EXPECT_EQ(manager->OnAttached(stranger.Get()), E_FAIL);

  // An incoming connection from the address and port of a preparing one.
  AddPeer(kPeer);
  Tick();
  CQKPtr<CFakeComm> twin = CreatePooled<CFakeComm>();
  twin->direction = 1;
  twin->peer = IpEndPoint{kPeer, 7000};
  twin->SetContext(Traits().Get());
  EXPECT_EQ(manager->OnAttached(twin.Get()), E_ACCESSDENIED);
  // Here the port counts, unlike in the pending list: the same address with port 7001 is another
  // endpoint and is taken, while the prepared connection to port 7000 stays where it is.
  twin->peer.port = 7001;
  EXPECT_EQ(manager->OnAttached(twin.Get()), S_OK);
  EXPECT_EQ(Unused(), 1u);

  SetKernParameterForTest("debug_params.AcceptCommunication", 0);
  CQKPtr<CFakeComm> barred = CreatePooled<CFakeComm>();
  barred->direction = 1;
  EXPECT_EQ(manager->OnAttached(barred.Get()), E_ACCESSDENIED);
}

TEST_F(CommunicationManager, TheCallbackTakesNoMoreThanTheTotal) {
  SetKernParameterForTest("TotalPeerCapability", 2);
  SetKernParameterForTest("MinPeerCapability_Usable", 0);  // no share kept for outgoing ones
  // Both delivered samples lately, so neither gives way to a newcomer.
  for (uint32_t address : {0x0A000001u, 0x0A000002u}) EXPECT_EQ(manager->NoteServed(Incoming(address).Get()), S_OK);
  CQKPtr<CFakeComm> third = CreatePooled<CFakeComm>();
  third->direction = 1;
  third->peer = IpEndPoint{0x0A000003u, 1};
  EXPECT_EQ(manager->OnAttached(third.Get()), E_ACCESSDENIED);
  // The refusal comes before the peer-request sink is attached, so a connection that was turned
  // away carries no sink. The later OnDetached finds it in no list and leaves the two open ones
  // alone.
  EXPECT_TRUE(third->sinks.empty());
  manager->OnDetached(third.Get(), 0);  // the transport closes it
  EXPECT_EQ(Unused(), 2u);

  CQKPtr<CFakeComm> failing = CreatePooled<CFakeComm>();
  failing->direction = 1;
  // The failing sink shows how far the callback gets. Direction 0 reaches the attach step and
  // returns its E_OUTOFMEMORY, while direction 2 is refused earlier with E_ACCESSDENIED.
  failing->addSinkResult = E_OUTOFMEMORY;
  EXPECT_EQ(callback->OnCommunicationOpened(nullptr), E_ACCESSDENIED);
  failing->direction = 0;
  EXPECT_EQ(callback->OnCommunicationOpened(failing.Get()), E_OUTOFMEMORY);
  failing->direction = 2;
  EXPECT_EQ(callback->OnCommunicationOpened(failing.Get()), E_ACCESSDENIED);
}

TEST_F(CommunicationManager, LateFailuresWhilePreparingBarTheAddress) {
  AddPeer(kPeer);
  AddPeer(kPeer + 1);
  Tick();
  ASSERT_EQ(center->comms.size(), 2u);
  // The first connection fails 3000 ms after it was started and leaves no bar. The second fails at
  // 3000 + 9000 = 12000 ms, which counts as late and bars its address for 360000.
  platform::testclock::Advance(3000);
  manager->OnDetached(center->comms[0].Get(), 0);
  EXPECT_TRUE(blacklist->bars.empty());
  platform::testclock::Advance(9000);
  manager->OnDetached(center->comms[1].Get(), 0);
  ASSERT_EQ(blacklist->bars.count(kPeer + 1), 1u);
  EXPECT_EQ(blacklist->bars[kPeer + 1], 360000u);
  EXPECT_EQ(Preparing(), 0u);
  // The barred address comes back in a list, but is not connected.
  AddPeer(kPeer + 1);
  Tick();
  EXPECT_EQ(center->connects.size(), 2u);
}

TEST_F(CommunicationManager, ListMovesNeedTheExpectedList) {
  CQKPtr<CFakeComm> comm = Incoming(kPeer);
  // A new connection starts in the unused list. The moves run unused, using, free, re-activating
  // and back to unused; a call made from the wrong list returns E_UNEXPECTED and moves nothing.
  EXPECT_EQ(manager->FreeCommunication(comm.Get()), E_UNEXPECTED);
  EXPECT_EQ(manager->ReactivateCommunication(comm.Get(), 10), E_UNEXPECTED);
  EXPECT_EQ(manager->UseCommunication(comm.Get()), S_OK);
  EXPECT_EQ(manager->UseCommunication(comm.Get()), E_UNEXPECTED);
  CQKPtr<IComm> got;
  EXPECT_EQ(manager->GetUsing(0, got.Put()), S_OK);
  EXPECT_EQ(got.Get(), static_cast<IComm*>(comm.Get()));
  EXPECT_EQ(manager->GetUsing(1, got.Put()), E_UNEXPECTED);
  EXPECT_EQ(manager->FreeCommunication(comm.Get()), S_OK);
  EXPECT_EQ(manager->ReactivateCommunication(comm.Get(), 400), S_OK);
  EXPECT_EQ(manager->GetReActivating(1, got.Put()), E_FAIL);
  Tick();
  EXPECT_EQ(ReActivating(), 1u);
  // The wait ends at exactly 400 ms. The connection then returns to the unused list, not to the
  // using list it was in before it was freed.
  platform::testclock::Advance(400);
  Tick();
  EXPECT_EQ(Unused(), 1u);
  EXPECT_EQ(manager->UseCommunication(nullptr), E_UNEXPECTED);
}

TEST_F(CommunicationManager, ReplenishReactivatesUpToTheTarget) {
  // Target: usable 10 + extra 1 + MoreKnownPeerCount 8 = 19. The total is
  // raised so the callback takes the 22 connections.
  SetKernParameterForTest("TotalPeerCapability", 30);
  bool needMore = false;
  EXPECT_EQ(manager->Replenish(&needMore), S_OK);
  EXPECT_TRUE(needMore);
  // Seventeen open connections are two short of the target of 19, so two of the five free ones are
  // re-activated and three stay free. The target is met from the node's own stock, hence needMore
  // is false.
  for (uint32_t i = 0; i < 17; ++i) Incoming(0x0A000100u + i);
  std::vector<CQKPtr<CFakeComm>> free;
  for (uint32_t i = 0; i < 5; ++i) free.push_back(FreeOne(0x0A000200u + i));
  EXPECT_EQ(manager->Replenish(&needMore), S_OK);
  EXPECT_FALSE(needMore);
  EXPECT_EQ(ReActivating(), 2u);
  EXPECT_EQ(Free(), 3u);
  Tick();
  EXPECT_EQ(ReActivating(), 0u);
  EXPECT_EQ(Unused(), 19u);

  SetKernParameterForTest("TotalPeerCapability", 20);
  owner->behindNat = true;  // behind NAT the target is the total
  // The target is now 20 and 19 connections are unused, so one more free connection is
  // re-activated.
  EXPECT_EQ(manager->Replenish(&needMore), S_OK);
  EXPECT_EQ(ReActivating(), 1u);
  bool free20 = true;
  manager->HasFreeCapacity(&free20);
  EXPECT_FALSE(free20);
}

TEST_F(CommunicationManager, IdleFreeConnectionsAreClosed) {
  // The connection made with 1 and the one without traits are closed at the first tick. The
  // ordinary peer may idle for 90000 ms: it survives at 89999 and goes at 90000.
  CQKPtr<CFakeComm> server = FreeOne(0x0A000001u, 1);
  CQKPtr<CFakeComm> bare = FreeOne(0x0A000002u);
  bare->SetContext(nullptr);
  CQKPtr<CFakeComm> peer = FreeOne(0x0A000003u);
  Tick();
  EXPECT_EQ(server->closes.load(), 1);
  EXPECT_EQ(bare->closes.load(), 1);
  EXPECT_EQ(Free(), 1u);
  platform::testclock::Advance(89999);
  Tick();
  EXPECT_EQ(peer->closes.load(), 0);
  platform::testclock::Advance(1);
  Tick();
  EXPECT_EQ(peer->closes.load(), 1);
  EXPECT_EQ(Free(), 0u);
  manager->OnDetached(peer.Get(), 0);  // finds it nowhere

  // Outside the channel, not behind NAT: unworked ones go at once.
  CQKPtr<CFakeComm> worked = FreeOne(0x0A000004u);
  CQKPtr<CFakeComm> unworked = FreeOne(0x0A000005u);
  CQKPtr<ICommunicationTraits> t = worked->Context().Query<ICommunicationTraits>();
  t->AddRequestWorkload(1);
  owner->state = PLAYCHANNEL_LEAVING;
  Tick();
  EXPECT_EQ(unworked->closes.load(), 1);
  EXPECT_EQ(worked->closes.load(), 0);
}

TEST_F(CommunicationManager, SurplusFreeConnectionsGoOneATime) {
  std::vector<CQKPtr<CFakeComm>> free;
  for (uint32_t i = 0; i < 11; ++i) free.push_back(FreeOne(0x0A000300u + i));  // spare is 9
  // The lowest reserved value goes first, and 5 is below what the others hold. One connection
  // closes per tick, so 11 become 10 and then 9, where the closing stops.
  free[4]->reserved = 5;
  Tick();
  EXPECT_EQ(free[4]->closes.load(), 1);
  Tick();
  EXPECT_EQ(free[10]->closes.load(), 1);  // equal values: the later one
  Tick();
  EXPECT_EQ(Free(), 9u);
  // By the tie rule above the later of two equal values would go, which is free[3]. A value of 0
  // cannot be beaten, so the search stops at the first one, free[2]. Lowering the total to 19
  // makes nine free connections one too many.
  free[2]->reserved = 0;
  free[3]->reserved = 0;
  SetKernParameterForTest("TotalPeerCapability", 19);
  Tick();
  EXPECT_EQ(free[2]->closes.load(), 1);  // 0 ends the search
  EXPECT_EQ(free[3]->closes.load(), 0);
}

TEST_F(CommunicationManager, SurplusConnectionsInUseGoWhenOldAndIdle) {
  SetKernParameterForTest("MaxPeerCapability_Usable", 2);
  SetKernParameterForTest("MinPeerCapability_Usable", 2);
  std::vector<CQKPtr<CFakeComm>> used;
  for (uint32_t i = 0; i < 3; ++i) {
    used.push_back(Incoming(0x0A000400u + i));
    manager->UseCommunication(used.back().Get());
  }
  Tick();
  EXPECT_EQ(Using(), 3u);  // all young
  platform::testclock::Advance(120000);
  // used[2] has the lowest reserved value and is the candidate. While it waits for an answer the
  // tick closes nothing, and does not fall back to used[1].
  used[2]->pending = true;
  used[1]->reserved = 3;
  used[2]->reserved = 1;
  Tick();
  EXPECT_EQ(Using(), 3u);  // the chosen one still waits for an answer
  used[2]->pending = false;
  Tick();
  EXPECT_EQ(used[2]->closes.load(), 1);
  EXPECT_EQ(Using(), 2u);
  Tick();
  EXPECT_EQ(Using(), 2u);
}

TEST_F(CommunicationManager, AReactivatingConnectionThatClosesIsQueuedAgain) {
  AddPeer(kPeer);
  Tick();
  CQKPtr<CFakeComm> comm = center->comms[0];
  manager->OnAttached(comm.Get());
  manager->UseCommunication(comm.Get());
  manager->FreeCommunication(comm.Get());
  manager->ReactivateCommunication(comm.Get(), 6000);
  // Of the 6000 ms wait 1000 have passed when the connection closes. The peer is queued with the
  // remaining 5000, not a fresh wait: nothing happens at 4999 and the connect comes at 5000.
  platform::testclock::Advance(1000);
  manager->OnDetached(comm.Get(), 0);
  EXPECT_EQ(ReActivating(), 0u);
  ASSERT_EQ(Pending(), 1u);
  platform::testclock::Advance(4999);
  Tick();
  EXPECT_EQ(center->connects.size(), 1u);
  platform::testclock::Advance(1);
  Tick();
  EXPECT_EQ(center->connects.size(), 2u);
  EXPECT_EQ(center->connects[1], (IpEndPoint{kPeer, 7000}));
  // An incoming one is not.
  CQKPtr<CFakeComm> in = FreeOne(0x0A000500u);
  manager->ReactivateCommunication(in.Get(), 0);
  manager->OnDetached(in.Get(), 0);
  EXPECT_EQ(Pending(), 0u);
}

TEST_F(CommunicationManager, DumpNamesEveryEntry) {
  CQKPtr<IStringDictionary> info;
  ASSERT_EQ(manager->GetDebugInfo(info.Put()), S_OK);
  EXPECT_EQ(info->GetCount(), 0);
  Incoming(0x0A000001u, 4321);
  AddPeer(0x0A000002u, 0xFFFFFFFFu);
  ASSERT_EQ(manager->GetDebugInfo(info.Put()), S_OK);
  // Four entries belong to the unused connection (conntype, LastReqTick, ReqWorkload and ep) and
  // one to the pending peer.
  EXPECT_EQ(info->GetCount(), 5);
  EXPECT_TRUE(info->Exists(L"CommunicationManager.PendingPeer0"));
  EXPECT_STREQ(info->Get(L"CommunicationManager.Unused0.conntype"), L"server");
  EXPECT_STREQ(info->Get(L"CommunicationManager.Unused0.LastReqTick"), std::to_wstring(kT0).c_str());
  EXPECT_STREQ(info->Get(L"CommunicationManager.Unused0.ReqWorkload"), L"0");
  EXPECT_TRUE(info->Exists(L"CommunicationManager.Unused0.ep"));
}

TEST_F(CommunicationManager, StopClosesEverythingAndLeavesTheTick) {
  AddPeer(kPeer);
  Tick();
  CQKPtr<CFakeComm> in = Incoming(0x0A000001u);
  AddPeer(kPeer + 1, 0xFFFFFFFFu);
  // Preparing, unused and pending hold one entry each here. Stop closes the two connections, drops
  // the pending peer and can be called again without harm.
  EXPECT_EQ(manager->Stop(), S_OK);
  EXPECT_FALSE(body->piece_);
  EXPECT_EQ(in->closes.load(), 1);
  EXPECT_EQ(center->comms[0]->closes.load(), 1);
  EXPECT_EQ(Pending() + Preparing() + Unused(), 0u);
  EXPECT_EQ(manager->Stop(), S_OK);
  // The flag starts as true to show that Replenish writes it even after Stop, when it succeeds but
  // asks for no more peers.
  bool needMore = true;
  EXPECT_EQ(manager->Replenish(&needMore), S_OK);
  EXPECT_FALSE(needMore);
}

TEST_F(CommunicationManager, PeerRequestsGoToTheInstalledHandler) {
  CQKPtr<CFakeComm> comm = Incoming(kPeer);
  ASSERT_EQ(comm->sinks.size(), 1u);
  IRequestionSink2* sink = comm->sinks[0].Get();
  bool handled = false;
  EXPECT_EQ(sink->OnRequest(comm.Get(), nullptr, &handled), S_OK);
  EXPECT_FALSE(handled);  // nobody answers yet
  // A static needs no capture, so the lambda can still convert to a plain function pointer.
  static ICommunicationOwner* seen = nullptr;
  SetPeerRequestHandler([](ICommunicationOwner* o, IComm*, IMessage*, bool* h) -> HRESULT {
    seen = o;
    *h = true;
    return S_OK;
  });
  EXPECT_EQ(sink->OnRequest(comm.Get(), nullptr, &handled), S_OK);
  // The handler is installed by a free function and not on this manager, so it is removed before
  // the checks; otherwise it would stay in place for later tests.
  SetPeerRequestHandler(nullptr);
  EXPECT_TRUE(handled);
  EXPECT_EQ(seen, static_cast<ICommunicationOwner*>(owner.Get()));
  bool stop = false;
  EXPECT_EQ(sink->OnRequestRejected(comm.Get(), 1, 2, &stop), S_OK);
  EXPECT_EQ(sink->OnClosed(comm.Get(), 0), S_OK);
}
