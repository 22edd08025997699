// The sample-obtaining part over fake connections on the frozen test clock:
// which connections it takes, the status -> session -> delay rhythm, misses
// and the hand-back, failures and time-outs giving their reservations
// back, foreign and lying parties, extra sessions and the second
// connection, and the finish.
#include "stravon/session/fetch/tests/fetchfixture.h"

namespace fetchtest {
namespace {

using Part = FetchFixture;

bool Contains(const CFakeManager::List& list, IComm* comm) {
  return std::any_of(list.begin(), list.end(), [comm](const CQKPtr<IComm>& c) { return c.Get() == comm; });
}

TEST_F(Part, TakesOneUnusedConnectionPerTickUpToTheUsableCapability) {
  g_kernParameters.MaxPeerCapability_Usable = 1;
  g_kernParameters.ExtraPeerCapability_Usable = 1;
  std::vector<CQKPtr<CPartyComm>> parties;
  for (int i = 0; i < 3; ++i) {
    parties.push_back(MakeParty(false));
    owner->manager->unused.push_back(CQKPtr<IComm>(parties.back().Get()));
  }
  Tick();
  EXPECT_EQ(part->EntryCount(), 1u);
  Tick();
  Tick();
  EXPECT_EQ(part->EntryCount(), 2u);  // capability 1 plus the extra one
  EXPECT_EQ(owner->manager->usingList.size(), 2u);
  EXPECT_EQ(owner->manager->unused.size(), 1u);
  // Each new entry asks its party for the status at once.
  EXPECT_EQ(parties[0]->SentCount(62), 1u);
  EXPECT_EQ(parties[1]->SentCount(62), 1u);
  EXPECT_EQ(parties[2]->SentCount(62), 0u);
  EXPECT_FALSE(part->FinishedFlag());
}

// Connections peers opened to this node never take every entry: the rest
// stays for this node's own connections to its sources.
TEST_F(Part, PeersConnectionsTakeAtMostHalfTheEntries) {
  g_kernParameters.MaxPeerCapability_Usable = 3;
  g_kernParameters.ExtraPeerCapability_Usable = 1;  // 4 entries, 2 for incoming ones
  std::vector<CQKPtr<CPartyComm>> incoming;
  for (int i = 0; i < 4; ++i) {
    incoming.push_back(MakeParty(false, 1));
    owner->manager->unused.push_back(CQKPtr<IComm>(incoming.back().Get()));
  }
  CQKPtr<CPartyComm> source = MakeParty(true);
  owner->manager->unused.push_back(CQKPtr<IComm>(source.Get()));
  for (int i = 0; i < 6; ++i) Tick();
  EXPECT_EQ(part->EntryCount(), 3u);
  EXPECT_TRUE(Contains(owner->manager->usingList, source.Get()));
  EXPECT_TRUE(Contains(owner->manager->usingList, incoming[0].Get()));
  EXPECT_TRUE(Contains(owner->manager->usingList, incoming[1].Get()));
  EXPECT_EQ(owner->manager->unused.size(), 2u);
  EXPECT_EQ(IncomingFetchShare(11), 5u);
  EXPECT_EQ(IncomingFetchShare(1), 1u);
  EXPECT_EQ(IncomingFetchShare(0), 1u);
}

TEST_F(Part, PartiesTheSettingsLeaveOutGoStraightToTheFreeList) {
  struct Case {
    bool server, fromServer, fromSeed, taken;
  };
  for (const Case& c : {Case{true, false, true, false}, Case{false, true, false, false}, Case{true, true, false, true},
                        Case{false, false, true, true}}) {
    g_kernParameters.debug_params.GetSample_FromServer = c.fromServer;
    g_kernParameters.debug_params.GetSample_FromSeed = c.fromSeed;
    CQKPtr<CPartyComm> comm = MakeParty(c.server);
    const size_t before = part->EntryCount();
    Take(comm.Get());
    EXPECT_EQ(part->EntryCount() - before, c.taken ? 1u : 0u) << c.server;
    const bool freed = Contains(owner->manager->freeList, comm.Get());
    EXPECT_EQ(freed, !c.taken);
    EXPECT_EQ(comm->CloseCount(), 0);
  }
}

TEST_F(Part, AConnectionWithoutTraitsOrASendThatFailsIsNotUsed) {
  CQKPtr<CPartyComm> bare = CreatePooled<CPartyComm>();
  Take(bare.Get());
  CQKPtr<CPartyComm> failing = MakeParty(false);
  failing->failSends = true;
  Take(failing.Get());
  EXPECT_EQ(part->EntryCount(), 0u);
  EXPECT_EQ(owner->manager->freeList.size(), 2u);
}

TEST_F(Part, AStatusStartsASessionAndEachDeliveringSessionIsFollowedAtOnce) {
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 48}).Get());
  Tick();
  ASSERT_EQ(part->EntryCount(), 1u);
  EXPECT_TRUE(View().statusKnown);
  EXPECT_FALSE(View().statusPending);
  EXPECT_TRUE(View().mainRunning);
  EXPECT_EQ(Sessions(), 1u);
  EXPECT_EQ(comm->Pending(63).size(), 1u);  // the current header first
  EXPECT_GE(comm->Pending(64).size(), 1u);

  // Sessions keep following one another while they bring something.
  for (int round = 0; round < 4 && HeldPackages() < 48; ++round) {
    EXPECT_GT(AnswerSamples(comm.Get()), 0u);
    PollSessions();
    Tick();  // the finished session is followed by the next at once
  }
  EXPECT_TRUE(HasHeader(1));
  for (uint32_t id = 0; id < 48; ++id) EXPECT_TRUE(HasPackage(id)) << id;
  EXPECT_EQ(View().misses, 0u);
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
}

// A party that answers every session with nothing is handed back after
// the third empty session, the fifth when this node's buffer is full.
TEST_F(Part, EmptySessionsAreDelayedAndTheEmptyPartyIsHandedBack) {
  struct Case {
    bool server;
    bool full;
    uint32_t delay;
    uint32_t sessions;
  };
  for (const Case& c : {Case{false, false, 2400, 3}, Case{true, false, 3200, 3}, Case{false, true, 2400, 5}}) {
    if (c.full) {
      // Every held package counts as a full buffer.
      g_kernParameters.PackagePercent_Absent = 100;
      CQKPtr<IMediaPackage> held;
      ASSERT_EQ(front->tessory->CreateMediaPackage(3, 1, 0, 10, nullptr, held.Put()), S_OK);
      ASSERT_EQ(samples->AddPackage(held.Get()), S_OK);
    }
    CQKPtr<CPartyComm> comm = MakeParty(c.server);
    Take(comm.Get());
    ASSERT_EQ(part->EntryCount(), 1u);
    // The party holds nothing this node lacks: every session ends empty.
    AnswerStatus(comm.Get(), Holdings({0, 0}, {}).Get());
    uint32_t sessions = 0;
    for (uint32_t i = 0; i < 20 && part->EntryCount() == 1; ++i) {
      Tick();
      if (part->EntryCount() == 0) break;
      if (View().delayed && !View().mainRunning) {
        ++sessions;
        EXPECT_EQ(View().delay, c.delay);
        EXPECT_EQ(View().misses, sessions);
        tclock::Advance(c.delay - 1);
        Tick();
        EXPECT_FALSE(View().mainRunning);  // not a millisecond early
        tclock::Advance(1);
      }
    }
    EXPECT_EQ(part->EntryCount(), 0u);
    EXPECT_EQ(sessions, c.sessions - 1);
    // Handed back, not closed; an outgoing media server is re-activated.
    EXPECT_EQ(comm->CloseCount(), 0);
    EXPECT_EQ(Contains(owner->manager->reactivating, comm.Get()), c.server);
    if (c.server) {
      EXPECT_EQ(owner->manager->reactivateDelays.back(), 6000u);
    }
    EXPECT_EQ(Sessions(), 0u);
    EXPECT_TRUE(owner->manager->served.empty());  // empty sessions serve nothing
  }
}

// The communication manager keeps the places of peers that deliver.
TEST_F(Part, APartyThatDeliversIsNotedAsServing) {
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 48}).Get());
  Tick();
  EXPECT_TRUE(owner->manager->served.empty());  // a status is no samples
  EXPECT_GT(AnswerSamples(comm.Get()), 0u);
  PollSessions();
  Tick();
  ASSERT_FALSE(owner->manager->served.empty());
  for (IComm* noted : owner->manager->served) EXPECT_EQ(noted, static_cast<IComm*>(comm.Get()));
}

// A party that delivered lately is not handed back for sessions that came
// back empty (another party was first): handed back it would wait behind
// every unused connection, a crowd of peers' included.
TEST_F(Part, APartyThatDeliveredLatelyIsKeptThroughEmptySessions) {
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 48}).Get());
  Tick();
  EXPECT_GT(AnswerSamples(comm.Get()), 0u);
  PollSessions();
  const uint32_t served = GetTickCount();
  Tick();
  ASSERT_FALSE(owner->manager->served.empty());
  // It holds nothing more this node lacks: every session ends empty, far
  // more often than the miss limit, while its delivery is recent.
  uint32_t misses = 0;
  for (uint32_t i = 0; i < 200 && part->EntryCount() == 1 &&
                       static_cast<uint32_t>(GetTickCount() - served) < CPhasePart_ObtainSample2::kServingKeptMs - 2400;
       ++i) {
    Tick();
    if (part->EntryCount() != 1) break;
    if (View().delayed && !View().mainRunning) {
      misses = View().misses;
      tclock::Advance(View().delay);
    }
  }
  EXPECT_EQ(part->EntryCount(), 1u);
  EXPECT_GT(misses, static_cast<uint32_t>(g_kernParameters.StrongMissSampleTimes.Get()));
  // Once the delivery is old the next empty session hands it back.
  tclock::Advance(CPhasePart_ObtainSample2::kServingKeptMs);
  for (uint32_t i = 0; i < 20 && part->EntryCount() == 1; ++i) {
    Tick();
    if (part->EntryCount() == 1 && View().delayed && !View().mainRunning) tclock::Advance(View().delay);
  }
  EXPECT_EQ(part->EntryCount(), 0u);
  EXPECT_EQ(comm->CloseCount(), 0);
  EXPECT_TRUE(Contains(owner->manager->freeList, comm.Get()));
}

TEST_F(Part, TimedOutRequestsGiveTheirReservationsBackAndCountAsAMiss) {
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 48}).Get());
  Tick();
  const auto held = Occupied();
  EXPECT_GT(held.first + held.second, 0u);
  tclock::Advance(28000);
  EXPECT_GT(TimeOutSamples(comm.Get()), 0u);
  PollSessions();
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  Tick();
  EXPECT_EQ(View().misses, 1u);
  EXPECT_TRUE(View().delayed);
  EXPECT_EQ(HeldPackages(), 0u);
}

TEST_F(Part, AStatusThatFailsOrTimesOutDropsTheEntryAndClosesItsConnection) {
  for (int kind = 0; kind < 3; ++kind) {
    CQKPtr<CPartyComm> comm = MakeParty(false);
    Take(comm.Get());
    auto pending = comm->Pending(62);
    ASSERT_EQ(pending.size(), 1u);
    const uint32_t seq = SequenceOf(pending[0].Get());
    if (kind == 0) comm->Timeout(seq);
    if (kind == 1) comm->Reject(seq, 2);
    if (kind == 2) {
      CGetSampleStatusResponse refused;
      Echo(&refused);
      refused.Result.Set(5);
      comm->Answer(seq, 62, Written(refused));
    }
    Tick();
    EXPECT_EQ(part->EntryCount(), 0u) << kind;
    EXPECT_EQ(comm->CloseCount(), 1) << kind;
  }
  EXPECT_EQ(owner->rejection, 0u);
}

TEST_F(Part, AForeignEchoFromAServerMarksThePlayChannelRejected) {
  CQKPtr<CPartyComm> peer = MakeParty(false);
  Take(peer.Get());
  AnswerStatus(peer.Get(), Holdings({0, 48}).Get(), true);
  Tick();
  EXPECT_EQ(owner->rejection, 0u);  // a peer's foreign echo only drops it
  EXPECT_EQ(peer->CloseCount(), 1);

  CQKPtr<CPartyComm> server = MakeParty(true);
  Take(server.Get());
  AnswerStatus(server.Get(), Holdings({0, 48}).Get(), true);
  Tick();
  EXPECT_EQ(owner->rejection, 0xFFFFFFFFu);
  EXPECT_EQ(server->CloseCount(), 1);
  EXPECT_EQ(part->EntryCount(), 0u);
}

TEST_F(Part, ALyingPartyIsDroppedWithoutTouchingTheWindow) {
  IdRange before{};
  ASSERT_EQ(samples->GetRange(&before), S_OK);
  // Packages answered with ids far ahead of those asked for.
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 48}).Get());
  Tick();
  EXPECT_GT(AnswerSamples(comm.Get(), 100000), 0u);
  PollSessions();
  Tick();
  EXPECT_EQ(part->EntryCount(), 0u);
  EXPECT_EQ(comm->CloseCount(), 1);
  EXPECT_EQ(HeldPackages(), 0u);
  EXPECT_FALSE(HasPackage(100000));
  IdRange after{};
  ASSERT_EQ(samples->GetRange(&after), S_OK);
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  EXPECT_EQ(Sessions(), 0u);
}

TEST_F(Part, StatusesTheWindowCannotHoldDropTheParty) {
  // A window wider than any existence holds, and one far from this node's.
  for (int kind = 0; kind < 2; ++kind) {
    CQKPtr<CPartyComm> comm = MakeParty(false);
    Take(comm.Get());
    CGetSampleStatusResponse r;
    Echo(&r);
    if (kind == 0) {
      r.Status.Window.Set(MsgPackRange(0, 0xFFFFFFF0u));
      r.Status.Bitmap.Assign("\x01", 1);
    } else {
      CQKPtr<ISampleExistence> far = Holdings({0x70000000u, 32});
      ASSERT_EQ(WriteSampleStatus(far.Get(), &r.Status), S_OK);
    }
    auto pending = comm->Pending(62);
    ASSERT_EQ(pending.size(), 1u);
    comm->Answer(SequenceOf(pending[0].Get()), 62, Written(r));
    Tick();
    EXPECT_EQ(part->EntryCount(), 0u) << kind;
    EXPECT_EQ(comm->CloseCount(), 1) << kind;
  }
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  EXPECT_EQ(HeldPackages(), 0u);
}

TEST_F(Part, TheStatusIsRefreshedAfterItsPeriodWithoutInterruptingTheSession) {
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 48}).Get());
  Tick();
  ASSERT_TRUE(View().mainRunning);
  tclock::Advance(11999);
  Tick();
  EXPECT_EQ(comm->SentCount(62), 1u);
  tclock::Advance(1);
  Tick();
  EXPECT_EQ(comm->SentCount(62), 2u);
  EXPECT_TRUE(View().statusPending);
  EXPECT_TRUE(View().mainRunning);
  // The new status replaces the old; the session runs on.
  AnswerStatus(comm.Get(), Holdings({0, 64}).Get());
  Tick();
  EXPECT_FALSE(View().statusPending);
  EXPECT_TRUE(View().mainRunning);
  EXPECT_EQ(Sessions(), 1u);
}

TEST_F(Part, AStatusArrivingDuringADelayWaitsForTheDelay) {
  CQKPtr<CPartyComm> comm = MakeParty(false);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 0}, {}).Get());
  Tick();
  Tick();
  ASSERT_TRUE(View().delayed);
  ASSERT_FALSE(View().mainRunning);
  // A new status lands in the middle of the 2400 ms delay.
  g_kernParameters.Period_SampleStatus = 1000;
  tclock::Advance(1000);
  Tick();
  ASSERT_TRUE(View().statusPending);
  AnswerStatus(comm.Get(), Holdings({0, 48}).Get());
  Tick();
  EXPECT_TRUE(View().statusKnown);
  EXPECT_FALSE(View().mainRunning);
  tclock::Advance(1400);
  Tick();
  EXPECT_TRUE(View().mainRunning);
  EXPECT_GE(comm->Pending(64).size(), 1u);
}

// A live party's listing runs out as this node fetches it: the sessions
// after the last listed block come back empty. The party is asked what it
// holds now once half its status period has passed, not only after the
// whole period (by then a play point that follows the live edge by about a
// period has reached the end of the old listing, and what the party added
// meanwhile, close ahead of it, is no longer fetched). A party whose
// sessions keep delivering is asked only at the period
// (TheStatusIsRefreshedAfterItsPeriodWithoutInterruptingTheSession).
class ListingRanOut : public FetchFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ListingRanOut, APartyWhoseListingRanOutIsAskedItsStatusAtHalfItsPeriod) {
  const bool server = GetParam();
  const uint32_t period = server ? 15000u : 12000u;
  const uint32_t delay = server ? 3200u : 2400u;
  CQKPtr<CPartyComm> comm = MakeParty(server);
  const uint32_t listed = GetTickCount();
  FetchTheListing(comm.Get(), {0, 32});
  ASSERT_EQ(HeldPackages(), 32u);
  ASSERT_TRUE(View().delayed);  // the listing is used up: an empty session
  uint32_t askedAfter = 0;
  for (int step = 0; step < 200 && comm->SentCount(62) == 1; ++step) {
    tclock::Advance(100);
    Tick();
    askedAfter = GetTickCount() - listed;
  }
  EXPECT_EQ(comm->SentCount(62), 2u);
  EXPECT_EQ(askedAfter, period / 2);
  ASSERT_EQ(part->EntryCount(), 1u);  // kept: it delivered lately
  ASSERT_TRUE(View().statusPending);
  // The party has grown; its new listing is fetched by the next session.
  AnswerStatus(comm.Get(), Holdings({0, 64}).Get());
  Tick();
  for (int step = 0; step <= static_cast<int>(delay / 100) && !View().mainRunning; ++step) {
    tclock::Advance(100);
    Tick();
  }
  ASSERT_TRUE(View().mainRunning);
  EXPECT_GT(AnswerSamples(comm.Get()), 0u);
  PollSessions();
  Tick();
  EXPECT_TRUE(HasPackage(32));
  EXPECT_EQ(comm->SentCount(62), 2u);
}

INSTANTIATE_TEST_SUITE_P(PeerAndServer, ListingRanOut, ::testing::Bool());

TEST_F(Part, ExtraSessionsRunOverASecondConnectionWhileFewPartiesAreKnown) {
  // One sample per session, so that there is always more to ask for.
  g_kernParameters.ExpectSegCount = 1;
  g_kernParameters.ExpectSegCount_LeastSeed = 1;
  g_kernParameters.MoreTask_Expect_SegCount_OnPeer = 1;
  CQKPtr<CPartyComm> comm = MakeParty(false);
  CQKPtr<CPartyComm> second = MakeParty(false);
  second->state = COMM_STATE_CONNECTING;
  center->next.push_back(second);
  Take(comm.Get());
  EXPECT_EQ(part->MoreTasksWanted(), 3u);  // 4 tasks wanted, one party known
  AnswerStatus(comm.Get(), Holdings({0, 64}).Get());
  Tick();
  ASSERT_EQ(center->connects.size(), 1u);
  EXPECT_EQ(center->connects[0].type, 16);
  EXPECT_EQ(center->connects[0].target.address, 0x0A000001u);
  EXPECT_EQ(center->connects[0].target.port, 9000);
  EXPECT_EQ(center->connects[0].version, 1);
  EXPECT_EQ(center->connects[0].minVersion, 1);
  EXPECT_EQ(View().extras, 1u);  // at most one per peer
  EXPECT_EQ(View().second.Get(), static_cast<IComm*>(second.Get()));
  EXPECT_EQ(Sessions(), 2u);
  // The second connection is still connecting: the first one carried it.
  EXPECT_EQ(second->messages.size(), 0u);
  EXPECT_EQ(part->MoreTasksWanted(), 2u);

  // Once connected, the next sessions go over the second connection.
  second->state = COMM_STATE_CONNECTED;
  AnswerSamples(comm.Get());
  PollSessions();
  Tick();
  EXPECT_GT(second->messages.size(), 0u);

  // A main session over the second connection keeps it open.
  ASSERT_TRUE(View().mainRunning);
  tclock::Advance(25000);
  Tick();
  EXPECT_TRUE(View().second);

  // Without extra sessions, and once the main one waits without end, the
  // second connection closes after 20 s.
  g_kernParameters.MoreTask_Min_TaskCount = 0;
  g_kernParameters.Delay_WhenMissSample = -1;
  g_kernParameters.Period_SampleStatus = -1;
  for (int i = 0; i < 6; ++i) {
    AnswerSamples(comm.Get());
    AnswerSamples(second.Get());
    PollSessions();
    Tick();
  }
  ASSERT_EQ(View().extras, 0u);
  ASSERT_TRUE(View().second);
  tclock::Advance(20000);
  AnswerSamples(comm.Get());
  AnswerSamples(second.Get());
  Tick();
  EXPECT_FALSE(View().second);
  EXPECT_EQ(second->CloseCount(), 1);
  EXPECT_EQ(comm->CloseCount(), 0);
}

TEST_F(Part, AnIncomingPeerGetsItsExtraSessionOverItself) {
  CQKPtr<CPartyComm> comm = MakeParty(false, 1);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 64}).Get());
  Tick();
  EXPECT_TRUE(center->connects.empty());
  EXPECT_EQ(View().extras, 1u);
  EXPECT_FALSE(View().second);
  EXPECT_EQ(Sessions(), 2u);
}

TEST_F(Part, AnExtraSessionThatIsLiedToDropsTheParty) {
  g_kernParameters.ExpectSegCount = 1;
  g_kernParameters.ExpectSegCount_LeastSeed = 1;
  g_kernParameters.MoreTask_Expect_SegCount_OnPeer = 1;
  CQKPtr<CPartyComm> comm = MakeParty(false, 1);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 64}).Get());
  Tick();
  ASSERT_EQ(View().extras, 1u);
  // The main session asked for the header, the extra one for a block.
  EXPECT_EQ(comm->Pending(63).size(), 1u);
  EXPECT_EQ(comm->Pending(64).size(), 1u);
  AnswerSamples(comm.Get(), 64);
  PollSessions();
  Tick();
  EXPECT_EQ(part->EntryCount(), 0u);
  EXPECT_EQ(comm->CloseCount(), 1);
  EXPECT_EQ(HeldPackages(), 0u);
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
}

TEST_F(Part, NoExtraSessionsOnceEnoughPartiesAreKnown) {
  CQKPtr<CPartyComm> a = MakeParty(false);
  CQKPtr<CPartyComm> b = MakeParty(false);
  Take(a.Get());
  owner->manager->unused.push_back(CQKPtr<IComm>(b.Get()));
  EXPECT_EQ(part->MoreTasksWanted(), 0u);  // one entry and one unused
  Tick();
  EXPECT_EQ(part->EntryCount(), 2u);
  AnswerStatus(a.Get(), Holdings({0, 64}).Get());
  AnswerStatus(b.Get(), Holdings({0, 64}).Get());
  Tick();
  EXPECT_EQ(View(0).extras + View(1).extras, 0u);
}

TEST_F(Part, ADeadSecondConnectionIsClosedAndTheFirstCarriesOn) {
  CQKPtr<CPartyComm> comm = MakeParty(false);
  CQKPtr<CPartyComm> second = MakeParty(false);
  center->next.push_back(second);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 64}).Get());
  Tick();
  ASSERT_TRUE(View().second);
  second->state = COMM_STATE_CLOSED;
  AnswerSamples(comm.Get());
  AnswerSamples(second.Get());
  PollSessions();
  Tick();
  ASSERT_EQ(part->EntryCount(), 1u);
  EXPECT_EQ(second->CloseCount(), 1);
  EXPECT_EQ(comm->CloseCount(), 0);
  EXPECT_TRUE(View().mainRunning);
}

TEST_F(Part, FinishingAbortsEverySessionAndGivesEverythingBack) {
  CQKPtr<CPartyComm> comm = MakeParty(false);
  CQKPtr<CPartyComm> second = MakeParty(false);
  center->next.push_back(second);
  Take(comm.Get());
  AnswerStatus(comm.Get(), Holdings({0, 64}).Get());
  Tick();
  ASSERT_EQ(Sessions(), 2u);
  const auto held = Occupied();
  EXPECT_GT(held.first + held.second, 0u);
  g_kernParameters.Period_SampleStatus = 0;
  Tick();  // a status request pending as well
  ASSERT_EQ(part->Finish(false), S_OK);
  EXPECT_EQ(part->EntryCount(), 0u);
  EXPECT_EQ(Sessions(), 0u);
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  EXPECT_EQ(second->CloseCount(), 1);
  EXPECT_EQ(comm->CloseCount(), 0);  // stays with the communication manager
  for (uint16_t code : {uint16_t{62}, uint16_t{63}, uint16_t{64}}) EXPECT_TRUE(comm->Pending(code).empty());
  // Late answers change nothing.
  EXPECT_EQ(HeldPackages(), 0u);
}

TEST_F(Part, ThePlayChannelMakesThePartThroughItsPhaseMaker) {
  CQKPtr<CPhase> made;
  ASSERT_EQ(CreateObtainSamplePart(owner.Get(), made.Put()), S_OK);
  ASSERT_TRUE(made);
  ASSERT_EQ(made->AttachPlayChannel(core.Get()), S_OK);
  uint32_t hint = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<ITimePiece*>(made.Get())->OnTimePiece(&hint), S_OK);
  EXPECT_FALSE(made->FinishedFlag());
  EXPECT_EQ(made->Finish(true), S_OK);
  body->RemoveTimePiece(static_cast<ITimePiece*>(made.Get()));
  EXPECT_EQ(CreateObtainSamplePart(nullptr, made.Put()), E_POINTER);
  EXPECT_EQ(CreateObtainSamplePart(owner.Get(), nullptr), E_POINTER);
}

}  // namespace
}  // namespace fetchtest
