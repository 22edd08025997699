// How the part judges its parties beyond plain misses, on the frozen test
// clock: a party that held a header request until its time-out is not
// handed that header again while another party lists it (and is, when no
// other party does), and a party whose packages' times lie far off the
// header's time line is dropped without its packages being stored.
#include "shared/playerrors.h"
#include "stravon/session/fetch/tests/fetchfixture.h"

namespace fetchtest {
namespace {

using Judge = FetchFixture;

// Header ids asked of `comm` and still pending.
std::vector<uint32_t> HeadersAsked(CPartyComm* comm) {
  std::vector<uint32_t> ids;
  for (auto& m : comm->Pending(63)) {
    CGetHeadersRequest request;
    ReadBody(m.Get(), &request);
    for (size_t i = 0; i < request.HeaderIds.Value().Size(); ++i) ids.push_back(request.HeaderIds.Value()[i]);
  }
  return ids;
}

TEST_F(Judge, ASilentHeaderHolderIsNotHandedTheHeaderAgainWhileAnotherPartyListsIt) {
  struct Case {
    const char* name;
    std::vector<uint32_t> otherLists;
    bool silentAskedAgain;
  };
  for (const Case& c : {Case{"another party lists the header", {1}, false},
                        Case{"nobody else lists it", {}, true}}) {
    // The silent party comes first and takes the current header.
    CQKPtr<CPartyComm> silent = MakeParty(true);
    Take(silent.Get());
    AnswerStatus(silent.Get(), Holdings({0, 48}).Get());
    Tick();
    ASSERT_EQ(HeadersAsked(silent.Get()), std::vector<uint32_t>{1}) << c.name;
    // The other party starts while the header is reserved: packages only.
    CQKPtr<CPartyComm> other = MakeParty(true);
    other->target = IpEndPoint{0x0A000002u, 9000};
    Take(other.Get());
    AnswerStatus(other.Get(), Holdings({0, 96}, c.otherLists).Get());
    Tick();
    EXPECT_TRUE(HeadersAsked(other.Get()).empty()) << c.name;
    ASSERT_FALSE(other->Pending(64).empty()) << c.name;

    // The silent party's requests time out; the other's are still in flight.
    tclock::Advance(28000);
    TimeOutSamples(silent.Get());
    PollSessions();
    Tick();
    EXPECT_EQ(View(0).misses, 1u) << c.name;
    tclock::Advance(3200);  // a server's delay after an empty session
    Tick();
    EXPECT_EQ(HeadersAsked(silent.Get()).size(), c.silentAskedAgain ? 1u : 0u) << c.name;
    // The header goes to the other party (asked beside the slow request,
    // or by its next session), whose packages prove it.
    AnswerSamples(other.Get());
    PollSessions();
    Tick();
    Tick();
    if (!c.silentAskedAgain) {
      EXPECT_TRUE(HasHeader(1) || HeadersAsked(other.Get()) == std::vector<uint32_t>{1}) << c.name;
    }
    EXPECT_EQ(silent->CloseCount(), 0) << c.name;

    TearDown();
    SetUp();
  }
}

// Incoming parties are told apart by where they come from: their
// connections' targets are this node's listener entry in one of its forms
// (the entry, {0, port} after a replacement accept, {pinned address, 0}),
// the same for every incoming peer. A silent incoming party is not handed
// the header again while another incoming party lists it.
TEST_F(Judge, IncomingPartiesAreToldApartByWhereTheyComeFrom) {
  struct Case {
    const char* name;
    IpEndPoint target;
  };
  for (const Case& c : {Case{"the listener's entry", {0x0A000009u, 7000}}, Case{"a replacement accept", {0, 7000}},
                        Case{"a pinned address", {0x0A000009u, 0}}}) {
    CQKPtr<CPartyComm> silent = MakeParty(false, 1);
    silent->target = c.target;
    silent->peer = IpEndPoint{0x0A000011u, 40001};
    Take(silent.Get());
    AnswerStatus(silent.Get(), Holdings({0, 48}).Get());
    Tick();
    ASSERT_EQ(HeadersAsked(silent.Get()), std::vector<uint32_t>{1}) << c.name;
    CQKPtr<CPartyComm> other = MakeParty(false, 1);
    other->target = c.target;
    other->peer = IpEndPoint{0x0A000012u, 40002};
    Take(other.Get());
    AnswerStatus(other.Get(), Holdings({0, 96}, {1}).Get());
    Tick();
    ASSERT_EQ(part->EntryCount(), 2u) << c.name;

    // The silent party's requests time out; its next session leaves the
    // header to the other party, which lists it.
    tclock::Advance(28000);
    TimeOutSamples(silent.Get());
    PollSessions();
    Tick();
    EXPECT_EQ(View(0).misses, 1u) << c.name;
    tclock::Advance(2400);  // a peer's delay after an empty session
    Tick();
    EXPECT_TRUE(HeadersAsked(silent.Get()).empty()) << c.name;
    AnswerSamples(other.Get());
    PollSessions();
    Tick();
    Tick();
    EXPECT_TRUE(HasHeader(1) || !HeadersAsked(other.Get()).empty()) << c.name;
    EXPECT_EQ(silent->CloseCount(), 0) << c.name;

    TearDown();
    SetUp();
  }
}

TEST_F(Judge, TheHeaderRefusedStaysWithThePartyWhenItIsTakenUpAgain) {
  CQKPtr<CPartyComm> silent = MakeParty(true);
  Take(silent.Get());
  AnswerStatus(silent.Get(), Holdings({0, 48}).Get());
  Tick();
  ASSERT_EQ(HeadersAsked(silent.Get()), std::vector<uint32_t>{1});
  CQKPtr<CPartyComm> other = MakeParty(true);
  other->target = IpEndPoint{0x0A000002u, 9000};
  Take(other.Get());
  AnswerStatus(other.Get(), Holdings({0, 96}).Get());
  Tick();
  tclock::Advance(28000);
  TimeOutSamples(silent.Get());
  PollSessions();
  Tick();
  // The other party is dropped (it answers with ids not asked for; its
  // listing is remembered), and the silent one comes back over a new
  // connection to the same end point.
  AnswerSamples(other.Get(), 100000);
  PollSessions();
  Tick();
  ASSERT_EQ(other->CloseCount(), 1);
  tclock::Advance(1000);
  CQKPtr<CPartyComm> again = MakeParty(true);
  Take(again.Get());
  AnswerStatus(again.Get(), Holdings({0, 48}).Get());
  Tick();
  EXPECT_TRUE(HeadersAsked(again.Get()).empty());
  // Once the other party's listing is older than a minute, the silent
  // party is the only one known to hold the header and is asked again.
  tclock::Advance(60000);
  TimeOutSamples(again.Get());
  PollSessions();
  Tick();
  tclock::Advance(3200);
  Tick();
  // (over either of its connections: both entries are the same party)
  EXPECT_EQ(HeadersAsked(again.Get()).size() + HeadersAsked(silent.Get()).size(), 1u);
}

// Packages an hour ahead of the time line that held packages of header 1
// show. With the header held, the party is dropped at once. Before it, the
// held packages are unchecked (a liar's noise may sit there, and the party
// beside it be the honest one), so the packages are left out but the party
// stays until it lies again once the header is held.
TEST_F(Judge, APartyWhosePackagesLieFarOffTheTimeLineIsDropped) {
  struct Case {
    const char* name;
    bool headerHeld;
  };
  for (const Case& c : {Case{"the header held", true}, Case{"the header not held yet", false}}) {
    // Packages 0..7 held under header 1 at 40 ms apart.
    for (uint32_t id = 0; id < 8; ++id) {
      CQKPtr<IMediaPackage> held;
      ASSERT_EQ(front->tessory->CreateMediaPackage(id, 1, id * 40, id * 40 + 40, nullptr, held.Put()), S_OK);
      ASSERT_EQ(samples->AddPackage(held.Get()), S_OK);
    }
    CQKPtr<IMediaHeader> header;
    ASSERT_EQ(front->tessory->CreateMediaHeader(1, nullptr, header.Put()), S_OK);
    if (c.headerHeld) {
      ASSERT_EQ(samples->AddHeader(header.Get()), S_OK);
    }
    const uint32_t before = HeldPackages();
    CQKPtr<CPartyComm> liar = MakeParty(false);
    Take(liar.Get());
    AnswerStatus(liar.Get(), Holdings({0, 48}, {}).Get());
    Tick();
    // Its packages: the ids asked for, each an hour ahead of the time line.
    auto lie = [&] {
      ASSERT_FALSE(liar->Pending(64).empty());
      for (auto& m : liar->Pending(64)) {
        CGetPackagesRequest request;
        ReadBody(m.Get(), &request);
        CGetPackagesResponse r;
        Echo(&r);
        const uint32_t first = MsgRangeFirst(request.Runs.Value()[0]);
        for (uint32_t id = first; id < first + MsgRangeCount(request.Runs.Value()[0]); ++id) {
          CPackageItemRecord& item = r.Packages.Add();
          item.PackageId.Set(id);
          item.HeaderId.Set(1);
          item.StartTime.Set(id * 40 + 3600000);
          const std::string packet = samplestest::SmallSoundPacket(kFetchPacket);
          item.Data.Assign(packet.data(), packet.size());
        }
        ASSERT_EQ(liar->Answer(SequenceOf(m.Get()), 64, Written(r)), S_OK);
      }
      PollSessions();
      Tick();
    };
    lie();
    // Every package lies far off its held neighbours' time line.
    EXPECT_FALSE(HasPackage(8)) << c.name;
    EXPECT_EQ(HeldPackages(), before) << c.name;
    EXPECT_EQ(Occupied(), std::make_pair(0u, 0u)) << c.name;
    if (!c.headerHeld) {
      EXPECT_EQ(part->EntryCount(), 1u) << c.name;
      EXPECT_EQ(liar->CloseCount(), 0) << c.name;
      ASSERT_EQ(samples->AddHeader(header.Get()), S_OK);
      tclock::Advance(2400);  // a peer's delay after an empty session
      Tick();
      lie();
      EXPECT_EQ(HeldPackages(), before) << c.name;
    }
    EXPECT_EQ(part->EntryCount(), 0u) << c.name;
    EXPECT_EQ(liar->CloseCount(), 1) << c.name;

    TearDown();
    SetUp();
  }
}

// A play that holds its current header and, for kMostHeaderAloneMs, never
// a single package (every package under the header was left out, or none
// came) is given up with a cause the player can show, not left waiting in
// silence; a play that holds a package, or no header yet, is not.
TEST_F(Judge, APlayHoldingItsHeaderButNoPackageIsGivenUpWithACause) {
  constexpr uint32_t kAloneMs = CPhasePart_ObtainSample2::kMostHeaderAloneMs;
  struct Case {
    const char* name;
    bool header;
    bool package;
    bool givenUp;
    bool livingOff = false;
  };
  for (const Case& c : {Case{"the header alone", true, false, true}, Case{"a package too", true, true, false},
                        Case{"nothing held", false, false, false},
                        Case{"the header alone, the living time-out off", true, false, false, true}}) {
    if (c.livingOff) g_kernParameters.Timeout_ChannelLiving = -1;
    if (c.header) {
      CQKPtr<IMediaHeader> header;
      ASSERT_EQ(front->tessory->CreateMediaHeader(1, nullptr, header.Put()), S_OK);
      ASSERT_EQ(samples->AddHeader(header.Get()), S_OK);
    }
    if (c.package) {
      CQKPtr<IMediaPackage> held;
      ASSERT_EQ(front->tessory->CreateMediaPackage(0, 1, 0, 40, nullptr, held.Put()), S_OK);
      ASSERT_EQ(samples->AddPackage(held.Get()), S_OK);
    }
    Tick();
    tclock::Advance(kAloneMs - 1);
    Tick();
    EXPECT_EQ(core->FailureCode.load(), 0u) << c.name;
    EXPECT_EQ(owner->rejection, 0u) << c.name;
    tclock::Advance(1);
    Tick();
    EXPECT_EQ(core->FailureCode.load(), c.givenUp ? PLAYERR_NO_MEDIA : 0u) << c.name;
    EXPECT_EQ(owner->rejection, c.givenUp ? 0xFFFFFFFFu : 0u) << c.name;
    // Once given up, it stays so; a package that comes later does not
    // count against a play that has one.
    tclock::Advance(kAloneMs);
    Tick();
    EXPECT_EQ(core->FailureCode.load(), c.givenUp ? PLAYERR_NO_MEDIA : 0u) << c.name;

    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace fetchtest
