// CHeaderJudge: a media header is not taken on one party's word. The play
// depends on its header for as long as it runs (the first one stored is
// kept, and the local player is built on it), so a fetch that has a judge
// hands every header answer to it instead of storing it, and shows it the
// packages that come under a header not held yet. The fetch's owner asks
// the judge, on its tick, which header to store and which parties lied.
//
// Every different answer for one header id is a candidate, with the
// parties that gave it (its givers) and whether the channel server named
// each as a media server. The packages decide first: a candidate under
// which its own givers' packages do not fit (wrong packet size, or not a
// well-formed packet of its layout: another packet size, stream numbers it
// does not declare) is a lie; so is one under which the packages of a
// party that backs another candidate do not fit, while some candidate is
// not so contradicted. Among what is left, a candidate a named source gave
// wins over those only peers gave, then the one most parties gave, then
// the first.
//
// The winner is stored only once the play can stand on it:
// - a package has been seen that fits it (packages of quiet parties do not
//   count; with none, a named source's header stands at once, another after
//   kMostWaitForPackagesMs);
// - no party whose packages do not fit it is still to be heard: each such
//   party has answered with a header of its own, refused it, or is quiet
//   (its request has run long enough to count as slow);
// - a named source gave it, two parties did, or no named source that lists
//   the header is still to be heard (one that has not refused it).
// The owner bounds the wait (a named source still asked when `mostWaitMs`
// has passed since the first answer no longer holds it up).
//
// The givers of the candidates that lost are liars; the owner drops them.
// Once stored, the header is the sample manager's; the judge forgets what
// it knew of that id.
//
// Used on the tick thread only (sessions take their answers there too).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/wmf/asflayout.h"
#include "shared/imediaheader.h"
#include "shared/qkptr.h"

class CHeaderJudge {
 public:
  // How long a candidate waits for a package under its header.
  static constexpr uint32_t kMostWaitForPackagesMs = 5000;
  // Packages kept per header id (and per party) to judge later answers by.
  static constexpr size_t kMostWitnesses = 24;
  static constexpr size_t kMostWitnessesPerParty = 6;
  // Different answers kept per header id.
  static constexpr size_t kMostCandidates = 8;
  // Parties remembered as liars.
  static constexpr size_t kMostLiars = 64;

  // What the owner knows of the parties for one header id.
  struct Listing {
    // Named sources (media servers the channel server listed) that list
    // the header and have not refused it (a slow one still counts).
    std::set<uint64_t> namedListers;
    // Parties that refused the header or whose request for it has run long
    // enough to count as slow: their packages do not hold a candidate up.
    std::set<uint64_t> quiet;
    // The longest a named source still to be heard holds a candidate up.
    uint32_t mostWaitMs = 30000;
  };

  // What Decide concluded for one header id.
  struct Verdict {
    CQKPtr<IMediaHeader> header;  // to store now (null: not yet)
    std::vector<uint64_t> liars;  // newly found
  };

  // A party's answer: the header it gave for its id (its data an IBuffer).
  void Offer(uint64_t party, bool named, IMediaHeader* header);
  // A package a party sent under `headerId` while the header is not held.
  void Witness(uint64_t party, uint32_t headerId, const uint8_t* data, uint32_t size);
  // Whether the party gave an answer for the header id that is still judged.
  bool Offered(uint64_t party, uint32_t headerId) const;
  // The header ids with answers still judged.
  std::vector<uint32_t> Pending() const;
  // Judges one header id; the ids whose header was handed out are forgotten.
  Verdict Decide(uint32_t headerId, const Listing& listing, uint32_t now);
  // Forgets a header id (stored by other means, or expired from the play).
  void Forget(uint32_t headerId);
  bool IsLiar(uint64_t party) const { return m_liars.count(party) != 0; }

 private:
  struct Candidate {
    CQKPtr<IMediaHeader> header;
    std::vector<uint8_t> bytes;
    wmf::AsfLayout layout;  // packetSize 0: does not parse
    std::map<uint64_t, bool> givers;  // party -> named
    uint32_t firstTick = 0;
  };
  struct Sample {
    uint64_t party;
    std::vector<uint8_t> data;
  };
  struct Case {
    std::vector<Candidate> candidates;
    std::vector<Sample> witnesses;
    uint32_t firstTick = 0;
  };

  static bool Fits(const Candidate& c, const Sample& s);
  void NoteLiar(uint64_t party, Verdict* verdict);

  std::map<uint32_t, Case> m_cases;
  std::set<uint64_t> m_liars;
  std::vector<uint64_t> m_liarOrder;
};
