// The fetch's choices about media headers, as pure functions over a
// snapshot of its parties (no clock reads, no connections): which header
// ids the judge may keep cases for, what the judge is told of the parties
// for one id, when a header request is slow enough to ask another party
// too, and whom to ask then. CPhasePart_ObtainSample2 takes the snapshot
// on its tick and only feeds these.
#pragma once

#include <cstdint>
#include <vector>

#include "stravon/session/samples/headerjudge.h"

namespace headerchoice {

// What the fetch knows of one party's headers.
struct PartyHeaders {
  uint64_t party = 0;
  bool named = false;  // a media server the channel server listed
  bool known = false;  // a status of it is known
  // Its first status has been asked for kStatusSlowMs without coming: it
  // is not taken to list what it may list.
  bool statusSlow = false;
  // Header ids its last status lists, those it was asked for and did not
  // deliver (its request failed or timed out), and those a running
  // session of it asks for now with when that request started.
  std::vector<uint32_t> listed;
  std::vector<uint32_t> refused;
  struct Asked {
    uint32_t headerId = 0;
    uint32_t startTick = 0;
  };
  std::vector<Asked> asked;
  // Whether it answered the id already (its answer is judged).
  std::vector<uint32_t> offered;
  bool liar = false;
};

// How long a header request may go unanswered before another party that
// lists the header is asked too.
constexpr uint32_t kHeaderHedgeMs = 3000;

// How long a party's first status may take before it is no longer taken to
// list a header it may list (a party that takes its connection and says
// nothing cannot hold a header back).
constexpr uint32_t kStatusSlowMs = 2000;

// Whether a status request that started at `startTick` is slow at `now`.
bool StatusSlow(uint32_t startTick, uint32_t now);

// The ids the judge may keep cases for: every id a party lists or is asked
// for (not held yet), with the groups that list it.
std::vector<CHeaderJudge::Wanted> WantedHeaders(const std::vector<PartyHeaders>& parties);

// What the judge is told of the parties for `headerId`: a party whose
// status has not come yet counts as listing it (it may), until its status
// request is slow.
CHeaderJudge::Listing ListingFor(uint32_t headerId, const std::vector<PartyHeaders>& parties);

// Whether a header request that started at `startTick` is slow at `now`.
bool HeaderRequestSlow(uint32_t startTick, uint32_t now);

// Whom to ask next for `headerId` beside the requests under way (the
// fetch asks every such party at once, one after the other): the first
// party in order with a known status that lists it, is not a liar, has
// not refused or answered it, is not asked for it now and is not in
// `askedBefore`. The named sources come first. Returns the index in
// `parties`, or parties.size() when none is left.
size_t ChooseHeaderHedge(uint32_t headerId, const std::vector<PartyHeaders>& parties,
                         const std::vector<uint64_t>& askedBefore);

// Whether a header is asked beside the requests under way: it has been
// asked for since `firstAskedTick` (by one party after another) for
// kHeaderHedgeMs without coming, or a party's request for it ended without
// it, or answers for it are judged (the other parties' words, a named
// source's above all, settle it sooner than their next sessions would
// ask). A chain of parties that each take long or answer a lie does not
// hold the others back.
bool WantsHeaderHedge(uint32_t headerId, const std::vector<PartyHeaders>& parties, bool judged,
                      uint32_t firstAskedTick, uint32_t now);

}  // namespace headerchoice
