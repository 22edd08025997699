/*
 * Answers the fetch's header questions from one snapshot of its parties. WantedHeaders gathers the
 * ids worth a case and ListingFor gives the judge the parties' standing on one id;
 * WantsHeaderHedge then tells whether to ask beside the running requests, and ChooseHeaderHedge
 * whom. Nothing is kept between calls, so a caller asking several parties in turn must add each
 * one chosen to `askedBefore`, or it is chosen again.
 */
#include "stravon/session/fetch/headerchoices.h"

#include <algorithm>
#include <map>

#include "platform/win32/tick.h"

namespace headerchoice {

namespace {

bool ChoiceListsId(const std::vector<uint32_t>& ids, uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

bool ChoiceAskedNow(const PartyHeaders& p, uint32_t id) {
  return std::any_of(p.asked.begin(), p.asked.end(), [id](const PartyHeaders::Asked& a) { return a.headerId == id; });
}

}  // namespace

std::vector<CHeaderJudge::Wanted> WantedHeaders(const std::vector<PartyHeaders>& parties) {
  // Keyed by id, so parties sharing a header merge into one entry, and the result comes out in
  // ascending id order.
  std::map<uint32_t, CHeaderJudge::Wanted> wanted;
  for (const PartyHeaders& p : parties) {
    if (p.liar) continue;
    auto note = [&](uint32_t id) {
      CHeaderJudge::Wanted& w = wanted[id];
      w.headerId = id;
      w.named = w.named || p.named;
      w.groups.insert(CHeaderJudge::GroupOf(p.party));
    };
    for (uint32_t id : p.listed) note(id);
    for (const PartyHeaders::Asked& a : p.asked) note(a.headerId);
  }
  std::vector<CHeaderJudge::Wanted> out;
  out.reserve(wanted.size());
  for (auto& [id, w] : wanted) out.push_back(std::move(w));
  return out;
}

CHeaderJudge::Listing ListingFor(uint32_t headerId, const std::vector<PartyHeaders>& parties) {
  CHeaderJudge::Listing listing;
  for (const PartyHeaders& p : parties) {
    CHeaderJudge::PartyState state;
    state.named = p.named;
    // A party whose status has not come yet may list it; one whose status
    // is slow to come is not waited on.
    state.lists = ChoiceListsId(p.listed, headerId) || (!p.known && !p.statusSlow);
    state.heard = p.known;
    // A refusal clears only this; the party still counts as listing the id.
    state.mayAnswer = !ChoiceListsId(p.refused, headerId);
    listing.parties[p.party] = state;
  }
  return listing;
}

bool HeaderRequestSlow(uint32_t startTick, uint32_t now) { return IsTimeElapsedAt(now, startTick, kHeaderHedgeMs); }

bool StatusSlow(uint32_t startTick, uint32_t now) { return IsTimeElapsedAt(now, startTick, kStatusSlowMs); }

size_t ChooseHeaderHedge(uint32_t headerId, const std::vector<PartyHeaders>& parties,
                         const std::vector<uint64_t>& askedBefore) {
  size_t chosen = parties.size();
  for (size_t i = 0; i < parties.size(); ++i) {
    const PartyHeaders& p = parties[i];
    if (!p.known || p.liar || !ChoiceListsId(p.listed, headerId) || ChoiceListsId(p.refused, headerId) ||
        ChoiceListsId(p.offered, headerId) || ChoiceAskedNow(p, headerId) ||
        std::find(askedBefore.begin(), askedBefore.end(), p.party) != askedBefore.end())
      continue;
    // A named party replaces an unnamed choice but not another named one: with unnamed, named,
    // named all eligible, index 1 is returned.
    if (chosen == parties.size() || (p.named && !parties[chosen].named)) chosen = i;
  }
  return chosen;
}

bool WantsHeaderHedge(uint32_t headerId, const std::vector<PartyHeaders>& parties, bool judged,
                      uint32_t firstAskedTick, uint32_t now) {
  // The age counts from the first request, not the latest: two parties taking 1500 ms each already
  // reach kHeaderHedgeMs.
  if (judged || HeaderRequestSlow(firstAskedTick, now)) return true;
  for (const PartyHeaders& p : parties)
    if (ChoiceListsId(p.refused, headerId)) return true;
  return false;
}

}  // namespace headerchoice
