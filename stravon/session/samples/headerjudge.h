// CHeaderJudge: a media header is not taken on one party's word. The play
// depends on its header for as long as it runs (the first one stored is
// kept, and the local player is built on it), so a fetch that has a judge
// hands every header answer to it instead of storing it, and shows it the
// packages that come under a header not held yet. The fetch's owner asks
// the judge, on its tick, which header to store and which parties lied,
// handing it what it knows of the parties (a Listing). The judge reads no
// clock (`now` is handed in) and touches no connection.
//
// Every different answer for one header id is a candidate, with the
// parties that gave it (its givers). The rules:
// - Unusable headers are lies: a header that does not parse as a whole ASF
//   header (header object, data object head, one packet size), or whose
//   video or audio streams name a codec the local player cannot decode, is
//   never a candidate, and its giver is a liar at once.
// - Packages are the evidence: the packages of every party not judged a
//   liar count, whatever its header request is doing. A giver whose own
//   packages do not fit what it gave (another packet size, or not a sound
//   packet of its layout) is a liar.
// - Proof before storing: a candidate is stored only once a package fits
//   it. Packages that do not fit it, from a party that may still answer
//   with a header of its own (it lists the header, its request has neither
//   failed nor timed out, and it has not answered), hold it back; a party
//   that does not list the header holds nothing back, nor do packages no
//   header could make fit (noise, cut or padded packets: not sound even
//   under a layout of their own size that declares every stream).
// - Authority before head-count: while a named source (a media server the
//   channel server listed) lists the header and may still answer, nothing
//   is stored; once a named source has answered, only what a named source
//   gave can be stored. A named source not heard from yet (no status of it
//   has come: it may list the header) waits like a peer, for at most
//   kMostWaitForPeersMs: one that accepts a connection and says nothing
//   cannot hold the play back for ever. Elsewhere, among the candidates a package fits,
//   the one given by the most distinct /24 groups wins, the first
//   answered on a tie.
// - A peer (or a named source not heard from) that may still answer holds
//   a store back, by its misfits or by what its group could add to a
//   rival, for at most kMostWaitForPeersMs from the first answer: liars
//   that list a header and never answer cannot stall the start.
// The givers of the candidates that lost are liars; the owner drops them.
// Once stored, the header is the sample manager's; the judge forgets what
// it knew of that id.
//
// Bounded state: cases are kept only for the header ids the owner names
// wanted (those the fetch asks for or a party's status lists; SetWanted),
// at most kMostCases of them, ids listed by named sources and by more
// groups first, and at most one per group among the ids that only one
// group lists; a case whose id is no longer wanted (it left every
// party's window) is let go. Packages under any other id are not kept.
// Within a case: kMostCandidates answers of at most kMostHeaderBytes, and
// kMostWitnesses packages (kMostWitnessesPerParty per party) of at most
// wmf::kMaxAsfPacketSize bytes. Liars: the last kMostLiars. So the judge
// holds at most about kMostCases * (kMostCandidates * kMostHeaderBytes +
// kMostWitnesses * kMaxAsfPacketSize) bytes, whatever peers send.
//
// A party's key is its end point, (IPv4 address << 16) | port: its /24
// group is the key's top bits (GroupOf).
//
// Used on the tick thread only (sessions take their answers there too).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "platform/wmf/asflayout.h"
#include "shared/imediaheader.h"
#include "shared/qkptr.h"

class CHeaderJudge {
 public:
  // Header ids judged at once.
  static constexpr size_t kMostCases = 4;
  // Different answers kept per header id, and the largest kept.
  static constexpr size_t kMostCandidates = 4;
  static constexpr size_t kMostHeaderBytes = 1u << 20;
  // Packages kept per header id (and per party) to judge answers by.
  static constexpr size_t kMostWitnesses = 12;
  static constexpr size_t kMostWitnessesPerParty = 3;
  // Parties remembered as liars.
  static constexpr size_t kMostLiars = 64;
  // Wanted ids taken from the owner.
  static constexpr size_t kMostWanted = 256;
  // How long a peer still to answer holds a store back, from the first
  // answer for the id.
  static constexpr uint32_t kMostWaitForPeersMs = 4000;

  static uint32_t GroupOf(uint64_t party) { return static_cast<uint32_t>(party >> 24); }

  // A header id the owner wants judged, and who lists it.
  struct Wanted {
    uint32_t headerId = 0;
    bool named = false;            // a named source lists it
    std::set<uint32_t> groups;     // the /24 groups of the parties that list it
  };

  // What the owner knows of one party, for one header id.
  struct PartyState {
    bool named = false;      // a named source
    bool lists = false;      // its last status lists the header
    bool mayAnswer = false;  // its request for the header has neither failed nor timed out
    bool heard = true;       // a status of it has come (else `lists` is only a guess)
  };
  struct Listing {
    std::map<uint64_t, PartyState> parties;
  };

  // What Decide concluded for one header id.
  struct Verdict {
    CQKPtr<IMediaHeader> header;  // to store now (null: not yet)
    std::vector<uint64_t> liars;  // newly found
  };

  // The header ids that may be judged; the cases of others are let go.
  void SetWanted(const std::vector<Wanted>& wanted);
  // A party's answer: the header it gave for its id (its data an IBuffer).
  void Offer(uint64_t party, bool named, IMediaHeader* header, uint32_t now);
  // A package a party sent under `headerId` while the header is not held.
  void Witness(uint64_t party, uint32_t headerId, const uint8_t* data, uint32_t size, uint32_t now);
  // Whether the party gave an answer for the header id that is still judged.
  bool Offered(uint64_t party, uint32_t headerId) const;
  // The header ids with answers still judged.
  std::vector<uint32_t> Pending() const;
  // Judges one header id; an id whose header is handed out is forgotten.
  // Also hands out the liars found since the last verdict.
  Verdict Decide(uint32_t headerId, const Listing& listing, uint32_t now);
  // Forgets a header id (stored by other means).
  void Forget(uint32_t headerId);
  bool IsLiar(uint64_t party) const { return m_liars.count(party) != 0; }
  // Whether some header could make the `size` bytes at `data` a package
  // that fits it: a sound packet of its own size under a layout that
  // declares every stream. Noise, cut or padded packets could not.
  static bool CouldFitAHeader(const uint8_t* data, size_t size);

  // What the judge holds, for the bounds.
  size_t CaseCount() const { return m_cases.size(); }
  size_t LiarCount() const { return m_liars.size(); }
  size_t HeldBytes() const;

 private:
  struct Candidate {
    CQKPtr<IMediaHeader> header;
    std::vector<uint8_t> bytes;
    wmf::AsfLayout layout;
    std::map<uint64_t, bool> givers;  // party -> named
  };
  struct Sample {
    uint64_t party;
    std::vector<uint8_t> data;  // empty: larger than any packet
  };
  struct Case {
    std::vector<Candidate> candidates;
    std::vector<Sample> witnesses;
    uint32_t firstOfferTick = 0xFFFFFFFFu;
  };

  static bool Fits(const Candidate& c, const Sample& s);
  // The case for `headerId` when it may be judged (made when new).
  Case* CaseFor(uint32_t headerId);
  void NoteLiar(uint64_t party);
  // Drops the givers and packages of known liars, and the candidates left
  // without givers.
  void PurgeLiars(Case* judged);

  std::map<uint32_t, Case> m_cases;
  std::set<uint32_t> m_judgeable;  // ids that may hold a case
  std::set<uint64_t> m_liars;
  std::vector<uint64_t> m_liarOrder;
  std::vector<uint64_t> m_newLiars;  // not yet handed out
};
