// The fetch's header choices over snapshots of its parties: whom the judge
// hears of, whom a slow header is asked of, and when.
#include "stravon/session/fetch/headerchoices.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using headerchoice::PartyHeaders;

// Builds a party whose status has come in, with no request, refusal or answer recorded. Tests add
// those to the copy they get back. It sets known because the hedge passes over a party that still
// owes its status.
PartyHeaders ChoiceParty(uint64_t party, bool named, std::vector<uint32_t> listed) {
  PartyHeaders p;
  p.party = party;
  p.named = named;
  p.known = true;
  p.listed = std::move(listed);
  return p;
}

TEST(HeaderChoices, TheHedgeAsksANamedSourceFirstAndNeverAPartyThatCannotHelp) {
  constexpr uint32_t kId = 5;
  struct Case {
    const char* name;
    std::vector<PartyHeaders> parties;
    std::vector<uint64_t> askedBefore;
    size_t chosen;  // index; the size for none
  };
  // Each of these five lists kId and is barred by one state of its own, so a missing listing can't
  // explain why it is passed over. The liar and the unknown party are named too: being named
  // doesn't lift the bar.
  PartyHeaders refused = ChoiceParty(1, false, {kId});
  refused.refused = {kId};
  PartyHeaders answered = ChoiceParty(2, false, {kId});
  answered.offered = {kId};
  PartyHeaders asking = ChoiceParty(3, false, {kId});
  asking.asked = {{kId, 0}};
  PartyHeaders liar = ChoiceParty(4, true, {kId});
  liar.liar = true;
  PartyHeaders unknown = ChoiceParty(5, true, {kId});
  unknown.known = false;
  // askedBefore holds party keys, while chosen is an index into parties. In the third row {1} bars
  // party 1 at index 0, which leaves party 2 at index 1.
  const Case cases[] = {
      {"the first peer that lists it", {ChoiceParty(1, false, {4}), ChoiceParty(2, false, {kId})}, {}, 1},
      {"a named source before peers", {ChoiceParty(1, false, {kId}), ChoiceParty(2, true, {kId})}, {}, 1},
      {"not one asked before", {ChoiceParty(1, true, {kId}), ChoiceParty(2, false, {kId})}, {1}, 1},
      {"not one that refused, answered, is asked now, lied or owes its status",
       {refused, answered, asking, liar, unknown}, {}, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(headerchoice::ChooseHeaderHedge(kId, c.parties, c.askedBefore), c.chosen) << c.name;
}

TEST(HeaderChoices, AHeaderIsAskedBesideWhenLongAskedRefusedOrJudged) {
  constexpr uint32_t kId = 5;
  const PartyHeaders p = ChoiceParty(1, false, {kId});
  // The first tick at which a request made at 1000 counts as slow; the bound is inclusive, so one
  // millisecond less is still too early.
  const uint32_t slow = 1000 + headerchoice::kHeaderHedgeMs;
  EXPECT_FALSE(headerchoice::WantsHeaderHedge(kId, {p}, false, 1000, slow - 1));
  EXPECT_TRUE(headerchoice::WantsHeaderHedge(kId, {p}, false, 1000, slow));
  // The marker must be told apart from a real tick: unsigned, slow - 0xFFFFFFFF wraps to slow + 1,
  // which would pass for a long wait.
  EXPECT_FALSE(headerchoice::WantsHeaderHedge(kId, {p}, false, 0xFFFFFFFFu, slow));  // never asked
  EXPECT_TRUE(headerchoice::WantsHeaderHedge(kId, {p}, true, 0xFFFFFFFFu, 1000));
  PartyHeaders refusing = p;
  refusing.refused = {kId};
  // No time has passed since the request, so the refusal alone brings the hedge.
  EXPECT_TRUE(headerchoice::WantsHeaderHedge(kId, {refusing}, false, 1000, 1000));
}

TEST(HeaderChoices, TheJudgeHearsWhoListsAndWhoMayStillAnswer) {
  PartyHeaders server = ChoiceParty(0x0A000001ull << 16, true, {1, 2});
  PartyHeaders peer = ChoiceParty(0x0B000001ull << 16, false, {2});
  peer.refused = {2};
  // Nobody lists header 3; this running request alone makes it wanted.
  peer.asked = {{3, 0}};
  PartyHeaders liar = ChoiceParty(0x0C000001ull << 16, false, {9});
  liar.liar = true;
  const std::vector<PartyHeaders> parties = {server, peer, liar};

  const std::vector<CHeaderJudge::Wanted> wanted = headerchoice::WantedHeaders(parties);
  ASSERT_EQ(wanted.size(), 3u);  // 1, 2 and 3; nothing a liar lists
  EXPECT_EQ(wanted[0].headerId, 1u);
  EXPECT_TRUE(wanted[0].named);
  // The peer's group counts for header 2 although it refused to send it.
  EXPECT_EQ(wanted[1].groups.size(), 2u);
  EXPECT_FALSE(wanted[2].named);

  const CHeaderJudge::Listing listing = headerchoice::ListingFor(2, parties);
  EXPECT_TRUE(listing.parties.at(server.party).named);
  EXPECT_TRUE(listing.parties.at(server.party).mayAnswer);
  EXPECT_TRUE(listing.parties.at(peer.party).lists);
  // A refusal ends the hope of an answer but leaves the listing standing.
  EXPECT_FALSE(listing.parties.at(peer.party).mayAnswer);
  EXPECT_FALSE(listing.parties.at(liar.party).lists);
  EXPECT_TRUE(listing.parties.at(server.party).heard);
}

TEST(HeaderChoices, AnUnheardPartyMayListTheHeaderUntilItsStatusIsSlow) {
  PartyHeaders unheard = ChoiceParty(0x0A000001ull << 16, true, {});
  unheard.known = false;
  constexpr uint32_t kUnheardId = 5;
  const CHeaderJudge::PartyState waiting = headerchoice::ListingFor(kUnheardId, {unheard}).parties.at(unheard.party);
  EXPECT_TRUE(waiting.lists);
  EXPECT_FALSE(waiting.heard);
  // Only this flag changes, and the party no longer counts as listing the header, though its
  // status is still owed.
  unheard.statusSlow = true;
  EXPECT_FALSE(headerchoice::ListingFor(kUnheardId, {unheard}).parties.at(unheard.party).lists);
}

}  // namespace
