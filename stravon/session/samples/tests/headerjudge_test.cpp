// The header judge on its own, with the clock handed in: which of the
// answers for one header id it stores, and which parties it names liars,
// from the packages that came under the header and what the owner knows of
// the parties (the named sources, who lists the header, who may still
// answer). The headers are small ASF headers that differ as the lies of a
// forging peer do: another packet size, the stream renumbered, other bytes
// under the same layout (a renamed codec the player also knows), a codec
// no decoder exists for, or bytes that are no header at all.
#include "stravon/session/samples/headerjudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shared/buffer.h"
#include "shared/ibuffer.h"
#include "stravon/session/samples/tests/smallasfheader.h"
#include "tessory/mediaheader.h"

namespace {

constexpr uint32_t kJudgePacket = 64;
constexpr uint32_t kJudgedId = 1;
constexpr uint32_t kWmv2 = 0x32564D57;  // "WMV2"
constexpr uint32_t kNoSuchCodec = 0x21515A58;  // "XZQ!"

enum class Kind { kNone, kHonest, kLarger, kRenumbered, kRenamed, kUndecodable, kGarbage };

std::string JudgeBytesOf(Kind kind) {
  switch (kind) {
    case Kind::kHonest: return samplestest::SmallAsfHeader(kJudgePacket, 1, 0, kWmv2);
    case Kind::kLarger: return samplestest::SmallAsfHeader(kJudgePacket + 8, 1, 0, kWmv2);
    case Kind::kRenumbered: return samplestest::SmallAsfHeader(kJudgePacket, 9, 0, kWmv2);
    case Kind::kRenamed: return samplestest::SmallAsfHeader(kJudgePacket, 1, 0x5A, kWmv2);
    case Kind::kUndecodable: return samplestest::SmallAsfHeader(kJudgePacket, 1, 0, kNoSuchCodec);
    case Kind::kGarbage: return samplestest::SmallNoise(300);
    case Kind::kNone: break;
  }
  return std::string();
}

CQKPtr<IMediaHeader> JudgedHeader(Kind kind, uint32_t id = kJudgedId) {
  const std::string bytes = JudgeBytesOf(kind);
  CQKPtr<IBuffer> data;
  EXPECT_EQ(MakeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                       data.Put()),
            S_OK);
  CQKPtr<IMediaHeader> header;
  EXPECT_EQ(CreateMediaHeader(id, data.Get(), header.Put()), S_OK);
  return header;
}

Kind KindOf(IMediaHeader* header) {
  if (header == nullptr) return Kind::kNone;
  CQKPtr<IQKUnknown> data;
  if (FAILED(header->GetData(data.Put())) || !data) return Kind::kNone;
  CQKPtr<IBuffer> b = data.Query<IBuffer>();
  if (!b) return Kind::kNone;
  const std::string bytes(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
  for (Kind k : {Kind::kHonest, Kind::kLarger, Kind::kRenumbered, Kind::kRenamed, Kind::kUndecodable, Kind::kGarbage})
    if (JudgeBytesOf(k) == bytes) return k;
  return Kind::kNone;
}

// Parties by /24 group: kNamed is a named source; 2 and 3 share a group,
// 4 and 5 have their own.
constexpr uint64_t JudgeParty(uint32_t group, uint32_t n) { return (uint64_t{group} << 24) | n; }
constexpr uint64_t kNamed = JudgeParty(1, 1);
constexpr uint64_t kPeerA = JudgeParty(2, 1);
constexpr uint64_t kPeerA2 = JudgeParty(2, 2);
constexpr uint64_t kPeerB = JudgeParty(3, 1);
constexpr uint64_t kPeerC = JudgeParty(4, 1);

struct JudgeOffer {
  uint64_t party;
  Kind kind;
};
enum PackageKind { kJudgeNoise, kJudgeSound, kJudgeOtherSize };
struct JudgeWitness {
  uint64_t party;
  int kind;  // noise of the packet size, a sound packet, or one of another header's size
};
// A party the owner knows: whether it lists the header and may still answer.
struct JudgeKnown {
  uint64_t party;
  bool lists;
  bool mayAnswer;
};

constexpr uint32_t kJudgeStart = 1000;

void Give(CHeaderJudge* judge, const std::vector<JudgeOffer>& offers, const std::vector<JudgeWitness>& witnesses) {
  for (const JudgeWitness& w : witnesses) {
    std::string data = w.kind == kJudgeNoise ? samplestest::SmallNoise(kJudgePacket)
                                        : samplestest::SmallSoundPacket(kJudgePacket + (w.kind == kJudgeOtherSize ? 8 : 0));
    if (w.kind == kJudgeOtherSize) data[5] = 17 + 8;  // the padding: sound at its own size
    judge->Witness(w.party, kJudgedId, reinterpret_cast<const uint8_t*>(data.data()),
                   static_cast<uint32_t>(data.size()), kJudgeStart);
  }
  for (const JudgeOffer& o : offers) judge->Offer(o.party, o.party == kNamed, JudgedHeader(o.kind).Get(), kJudgeStart);
}

CHeaderJudge::Listing ListingOf(const std::vector<JudgeKnown>& known) {
  CHeaderJudge::Listing listing;
  for (const JudgeKnown& k : known) listing.parties[k.party] = {k.party == kNamed, k.lists, k.mayAnswer};
  return listing;
}

void WantOne(CHeaderJudge* judge, uint32_t id = kJudgedId) {
  CHeaderJudge::Wanted w;
  w.headerId = id;
  w.groups = {2};
  judge->SetWanted({w});
}

TEST(HeaderJudge, TheRulesPickTheHeaderAndTheLiars) {
  struct Case {
    const char* name;
    std::vector<JudgeOffer> offers;
    std::vector<JudgeWitness> witnesses;
    std::vector<JudgeKnown> known;
    uint32_t waitMs;  // after the answers, before the judge decides
    Kind stored;
    std::vector<uint64_t> liars;
  };
  const Case cases[] = {
      {"the packages fit a peer's header", {{kPeerA, Kind::kHonest}}, {{kPeerA, kJudgeSound}}, {}, 0, Kind::kHonest, {}},
      {"no package yet: nothing is stored, a named source's header neither",
       {{kNamed, Kind::kHonest}}, {}, {{kNamed, true, true}}, 30000, Kind::kNone, {}},
      {"its own packages do not fit the packet size",
       {{kPeerA, Kind::kLarger}}, {{kPeerA, kJudgeSound}}, {}, 0, Kind::kNone, {kPeerA}},
      {"its own packages do not fit the stream numbers",
       {{kPeerA, Kind::kRenumbered}}, {{kPeerA, kJudgeSound}}, {}, 0, Kind::kNone, {kPeerA}},
      {"another party's packages fit only the honest header",
       {{kPeerA, Kind::kLarger}, {kPeerB, Kind::kHonest}}, {{kPeerB, kJudgeSound}}, {}, 0, Kind::kHonest, {kPeerA}},
      {"the packages of a party whose request is slow still count",
       {{kPeerA, Kind::kLarger}}, {{kNamed, kJudgeSound}}, {{kNamed, true, true}}, 30000, Kind::kNone, {}},
      {"an unparsable header is a lie at once, and its noise says nothing",
       {{kPeerA, Kind::kGarbage}, {kPeerB, Kind::kHonest}}, {{kPeerA, kJudgeNoise}, {kPeerB, kJudgeSound}},
       {{kPeerA, true, true}}, 0, Kind::kHonest, {kPeerA}},
      {"a codec the player cannot decode is a lie at once",
       {{kPeerA, Kind::kUndecodable}}, {{kPeerA, kJudgeSound}}, {}, 0, Kind::kNone, {kPeerA}},
      {"the named source that answered outranks two peers' groups",
       {{kPeerB, Kind::kRenamed}, {kPeerC, Kind::kRenamed}, {kNamed, Kind::kHonest}},
       {{kPeerB, kJudgeSound}, {kPeerC, kJudgeSound}}, {{kNamed, true, true}}, 0, Kind::kHonest, {kPeerB, kPeerC}},
      {"a named source still to answer holds any number of peers back",
       {{kPeerB, Kind::kRenamed}, {kPeerC, Kind::kRenamed}},
       {{kPeerB, kJudgeSound}, {kPeerC, kJudgeSound}}, {{kNamed, true, true}}, 20000, Kind::kNone, {}},
      {"... until its request fails",
       {{kPeerB, Kind::kRenamed}, {kPeerC, Kind::kRenamed}},
       {{kPeerB, kJudgeSound}, {kPeerC, kJudgeSound}}, {{kNamed, true, false}}, 0, Kind::kRenamed, {}},
      {"a named source that does not list the header holds nothing back",
       {{kPeerB, Kind::kHonest}}, {{kPeerB, kJudgeSound}}, {{kNamed, false, true}}, 0, Kind::kHonest, {}},
      {"no named source: the most /24 groups win",
       {{kPeerA, Kind::kRenamed}, {kPeerB, Kind::kHonest}, {kPeerC, Kind::kHonest}},
       {{kPeerA, kJudgeSound}, {kPeerB, kJudgeSound}}, {}, 0, Kind::kHonest, {kPeerA}},
      {"two addresses of one /24 count once: a tie waits for the peers' time",
       {{kPeerA, Kind::kRenamed}, {kPeerA2, Kind::kRenamed}, {kPeerB, Kind::kHonest}},
       {{kPeerB, kJudgeSound}}, {}, 0, Kind::kNone, {}},
      {"... then the first answer wins the tie",
       {{kPeerB, Kind::kHonest}, {kPeerA, Kind::kRenamed}, {kPeerA2, Kind::kRenamed}},
       {{kPeerB, kJudgeSound}}, {}, CHeaderJudge::kMostWaitForPeersMs, Kind::kHonest, {kPeerA, kPeerA2}},
      {"a peer that lists the header and may answer could undo a lead of one group",
       {{kPeerB, Kind::kHonest}}, {{kPeerB, kJudgeSound}}, {{kPeerC, true, true}}, 0, Kind::kNone, {}},
      {"... for a while only",
       {{kPeerB, Kind::kHonest}}, {{kPeerB, kJudgeSound}}, {{kPeerC, true, true}},
       CHeaderJudge::kMostWaitForPeersMs, Kind::kHonest, {}},
      {"misfits of a party still to answer hold a header back",
       {{kNamed, Kind::kHonest}}, {{kNamed, kJudgeSound}, {kPeerB, kJudgeOtherSize}},
       {{kNamed, true, true}, {kPeerB, true, true}}, 0, Kind::kNone, {}},
      {"... but not noise, which no header makes fit",
       {{kNamed, Kind::kHonest}}, {{kNamed, kJudgeSound}, {kPeerB, kJudgeNoise}},
       {{kNamed, true, true}, {kPeerB, true, true}}, 0, Kind::kHonest, {}},
      {"misfits of a party that does not list the header hold nothing back",
       {{kNamed, Kind::kHonest}}, {{kNamed, kJudgeSound}, {kPeerB, kJudgeOtherSize}},
       {{kNamed, true, true}, {kPeerB, false, true}}, 0, Kind::kHonest, {}},
      {"misfits of a party whose request failed hold nothing back",
       {{kNamed, Kind::kHonest}}, {{kNamed, kJudgeSound}, {kPeerB, kJudgeOtherSize}},
       {{kNamed, true, true}, {kPeerB, true, false}}, 0, Kind::kHonest, {}},
  };
  for (const Case& c : cases) {
    CHeaderJudge judge;
    WantOne(&judge);
    Give(&judge, c.offers, c.witnesses);
    const CHeaderJudge::Verdict v = judge.Decide(kJudgedId, ListingOf(c.known), kJudgeStart + c.waitMs);
    EXPECT_EQ(KindOf(v.header.Get()), c.stored) << c.name;
    std::vector<uint64_t> liars = v.liars;
    std::sort(liars.begin(), liars.end());
    EXPECT_EQ(liars, c.liars) << c.name;
    for (uint64_t party : c.liars) EXPECT_TRUE(judge.IsLiar(party)) << c.name;
    // A stored header is the sample manager's: the judge forgets the id.
    if (c.stored != Kind::kNone) {
      EXPECT_TRUE(judge.Pending().empty()) << c.name;
    }
  }
}

// The named source heard at last settles what a peer's word could not; a
// liar's later answers and packages count for nothing.
TEST(HeaderJudge, TheNamedSourceHeardLaterWinsAndALiarIsNotHeardAgain) {
  CHeaderJudge judge;
  WantOne(&judge);
  const CHeaderJudge::Listing listing = ListingOf({{kNamed, true, true}});
  Give(&judge, {{kPeerA, Kind::kRenamed}}, {{kNamed, kJudgeSound}});
  CHeaderJudge::Verdict v = judge.Decide(kJudgedId, listing, kJudgeStart + 10000);
  EXPECT_FALSE(v.header);
  EXPECT_TRUE(judge.Offered(kPeerA, kJudgedId));

  Give(&judge, {{kNamed, Kind::kHonest}}, {});
  v = judge.Decide(kJudgedId, listing, kJudgeStart + 10000);
  EXPECT_EQ(KindOf(v.header.Get()), Kind::kHonest);
  EXPECT_EQ(v.liars, std::vector<uint64_t>{kPeerA});
  EXPECT_TRUE(judge.Pending().empty());

  // The liar answers again, for the same id: it is not heard.
  Give(&judge, {{kPeerA, Kind::kRenamed}}, {{kPeerA, kJudgeSound}});
  EXPECT_FALSE(judge.Offered(kPeerA, kJudgedId));
}

// State is kept only for wanted ids, a few of them, at most one per group
// among ids only one group lists; an id that stops being wanted is let go.
TEST(HeaderJudge, CasesAreKeptOnlyForWantedIdsWithinTheirBounds) {
  CHeaderJudge judge;
  const std::string packet = samplestest::SmallSoundPacket(kJudgePacket);
  const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
  // Nothing is wanted: a package under any id is not kept.
  judge.Witness(kPeerA, 7, bytes, kJudgePacket, kJudgeStart);
  EXPECT_EQ(judge.CaseCount(), 0u);

  // One group lists many ids: one case; the honest group's id has its own.
  std::vector<CHeaderJudge::Wanted> wanted;
  for (uint32_t id = 100; id < 200; ++id) wanted.push_back({id, false, {2}});
  wanted.push_back({kJudgedId, false, {3}});
  judge.SetWanted(wanted);
  for (uint32_t id = 100; id < 200; ++id) judge.Witness(kPeerA, id, bytes, kJudgePacket, kJudgeStart);
  judge.Witness(kPeerB, kJudgedId, bytes, kJudgePacket, kJudgeStart);
  EXPECT_EQ(judge.CaseCount(), 2u);
  for (int i = 0; i < 50; ++i) judge.Witness(kPeerB, kJudgedId, bytes, kJudgePacket, kJudgeStart);
  EXPECT_LE(judge.HeldBytes(), 2 * (sizeof(CHeaderJudge) + CHeaderJudge::kMostWitnesses * 256));

  // Named and many-group ids come first; at most kMostCases.
  wanted.clear();
  for (uint32_t id = 300; id < 310; ++id) wanted.push_back({id, false, {id, id + 1000}});
  wanted.push_back({kJudgedId, true, {1}});
  judge.SetWanted(wanted);
  EXPECT_LE(judge.CaseCount(), 1u);  // only the named id of the old ones is left
  for (uint32_t id = 300; id < 310; ++id) judge.Witness(kPeerC, id, bytes, kJudgePacket, kJudgeStart);
  judge.Witness(kPeerB, kJudgedId, bytes, kJudgePacket, kJudgeStart);
  EXPECT_EQ(judge.CaseCount(), CHeaderJudge::kMostCases);
  judge.Offer(kPeerB, false, JudgedHeader(Kind::kHonest).Get(), kJudgeStart);
  EXPECT_TRUE(judge.Offered(kPeerB, kJudgedId));

  // Out of every window: let go.
  judge.SetWanted({});
  EXPECT_EQ(judge.CaseCount(), 0u);
  EXPECT_TRUE(judge.Pending().empty());
}

TEST(HeaderJudge, LiarsAreCapped) {
  CHeaderJudge judge;
  WantOne(&judge);
  for (uint64_t n = 0; n < 3 * CHeaderJudge::kMostLiars; ++n)
    judge.Offer(JudgeParty(static_cast<uint32_t>(n), 9), false, JudgedHeader(Kind::kGarbage).Get(), kJudgeStart);
  EXPECT_EQ(judge.LiarCount(), CHeaderJudge::kMostLiars);
  EXPECT_LE(judge.Decide(kJudgedId, {}, kJudgeStart).liars.size(), CHeaderJudge::kMostLiars);
  EXPECT_TRUE(judge.Decide(kJudgedId, {}, kJudgeStart).liars.empty());
}

}  // namespace
