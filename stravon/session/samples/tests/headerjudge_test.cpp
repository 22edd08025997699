// The header judge on its own, on the frozen test clock: which of the
// answers for one header id it stores, and which parties it names liars,
// from the packages that came under the header and what the owner knows of
// the parties (the named sources that list it, the quiet ones). The
// headers are small ASF headers that differ as the lies of a forging peer
// do: another packet size, the stream renumbered, or other bytes under the
// same layout (a renamed codec, say), which no package can tell apart.
#include "stravon/session/samples/headerjudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/tick.h"
#include "shared/buffer.h"
#include "shared/ibuffer.h"
#include "stravon/session/samples/tests/smallasfheader.h"
#include "tessory/mediaheader.h"

namespace {

namespace tclock = platform::testclock;

constexpr uint32_t kPacket = 64;
constexpr uint32_t kId = 1;

enum class Kind { kNone, kHonest, kLarger, kRenumbered, kRenamed };

std::string BytesOf(Kind kind) {
  switch (kind) {
    case Kind::kHonest: return samplestest::SmallAsfHeader(kPacket, 1, 0);
    case Kind::kLarger: return samplestest::SmallAsfHeader(kPacket + 8, 1, 0);
    case Kind::kRenumbered: return samplestest::SmallAsfHeader(kPacket, 9, 0);
    case Kind::kRenamed: return samplestest::SmallAsfHeader(kPacket, 1, 0x5A);
    case Kind::kNone: break;
  }
  return std::string();
}


CQKPtr<IMediaHeader> Header(Kind kind) {
  const std::string bytes = BytesOf(kind);
  CQKPtr<IBuffer> data;
  EXPECT_EQ(MakeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                       data.Put()),
            S_OK);
  CQKPtr<IMediaHeader> header;
  EXPECT_EQ(CreateMediaHeader(kId, data.Get(), header.Put()), S_OK);
  return header;
}

Kind KindOf(IMediaHeader* header) {
  if (header == nullptr) return Kind::kNone;
  CQKPtr<IQKUnknown> data;
  if (FAILED(header->GetData(data.Put())) || !data) return Kind::kNone;
  CQKPtr<IBuffer> b = data.Query<IBuffer>();
  if (!b) return Kind::kNone;
  const std::string bytes(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
  for (Kind k : {Kind::kHonest, Kind::kLarger, Kind::kRenumbered, Kind::kRenamed})
    if (BytesOf(k) == bytes) return k;
  return Kind::kNone;
}

// Parties: 1 is a media server the channel server named, the others peers.
constexpr uint64_t kNamed = 1;

struct Offer {
  uint64_t party;
  Kind kind;
};
struct Witness {
  uint64_t party;
  bool sound;  // else noise of the packet size
};

class HeaderJudgeTest : public testing::Test {
 protected:
  void SetUp() override { tclock::Freeze(); }
  void TearDown() override { tclock::Restore(); }

  void Give(CHeaderJudge* judge, const std::vector<Offer>& offers, const std::vector<Witness>& witnesses) {
    for (const Witness& w : witnesses) {
      const std::string data = w.sound ? samplestest::SmallSoundPacket(kPacket) : samplestest::SmallNoise(kPacket);
      judge->Witness(w.party, kId, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
    }
    for (const Offer& o : offers) judge->Offer(o.party, o.party == kNamed, Header(o.kind).Get());
  }

  tclock::Scope clock;
};

TEST_F(HeaderJudgeTest, ThePackagesDecideFirstThenTheNamedSourceThenTheMostParties) {
  struct Case {
    const char* name;
    std::vector<Offer> offers;
    std::vector<Witness> witnesses;
    std::set<uint64_t> namedListers;
    std::set<uint64_t> quiet;
    uint32_t waitMs;  // before the judge decides
    Kind stored;
    std::vector<uint64_t> liars;
  };
  const Case cases[] = {
      {"the packages fit a peer's header", {{2, Kind::kHonest}}, {{2, true}}, {}, {}, 0, Kind::kHonest, {}},
      {"its own packages do not fit the packet size", {{2, Kind::kLarger}}, {{2, true}}, {}, {}, 0, Kind::kNone, {2}},
      {"its own packages do not fit the stream numbers",
       {{2, Kind::kRenumbered}},
       {{2, true}},
       {},
       {},
       0,
       Kind::kNone,
       {2}},
      {"another party's packages do not fit the packet size",
       {{2, Kind::kLarger}, {3, Kind::kHonest}},
       {{3, true}},
       {},
       {},
       0,
       Kind::kHonest,
       {2}},
      {"another party's packages do not fit the stream numbers",
       {{2, Kind::kRenumbered}, {3, Kind::kHonest}},
       {{3, true}},
       {},
       {},
       0,
       Kind::kHonest,
       {2}},
      {"the packages fit both: the named source's wins over the nearer peer's",
       {{2, Kind::kRenamed}, {kNamed, Kind::kHonest}},
       {{2, true}, {kNamed, true}},
       {kNamed},
       {},
       0,
       Kind::kHonest,
       {2}},
      {"the packages fit both, no named source: the most parties decide",
       {{2, Kind::kRenamed}, {3, Kind::kHonest}, {4, Kind::kHonest}},
       {{2, true}, {3, true}},
       {},
       {},
       0,
       Kind::kHonest,
       {2}},
      {"one peer's word waits while the named source that lists the header is still to be heard",
       {{2, Kind::kRenamed}},
       {{2, true}},
       {kNamed},
       {},
       0,
       Kind::kNone,
       {}},
      {"... but not longer than the longest wait",
       {{2, Kind::kRenamed}},
       {{2, true}},
       {kNamed},
       {},
       30000,
       Kind::kRenamed,
       {}},
      {"no package yet: a peer's header waits for one", {{2, Kind::kHonest}}, {}, {}, {}, 0, Kind::kNone, {}},
      {"no package yet: a peer's header stands after the wait for packages",
       {{2, Kind::kHonest}},
       {},
       {},
       {},
       CHeaderJudge::kMostWaitForPackagesMs,
       Kind::kHonest,
       {}},
      {"no package yet: a named source's header stands at once",
       {{kNamed, Kind::kHonest}},
       {},
       {kNamed},
       {},
       0,
       Kind::kHonest,
       {}},
      {"misfits of a party still to be heard hold a header back",
       {{kNamed, Kind::kHonest}},
       {{3, false}},
       {kNamed},
       {},
       0,
       Kind::kNone,
       {}},
      {"misfits of a party that refused the header say nothing",
       {{kNamed, Kind::kHonest}},
       {{3, false}},
       {kNamed},
       {3},
       0,
       Kind::kHonest,
       {}},
  };
  for (const Case& c : cases) {
    CHeaderJudge judge;
    Give(&judge, c.offers, c.witnesses);
    EXPECT_EQ(judge.Pending(), std::vector<uint32_t>{kId}) << c.name;
    tclock::Advance(c.waitMs);
    CHeaderJudge::Listing listing;
    listing.namedListers = c.namedListers;
    listing.quiet = c.quiet;
    const CHeaderJudge::Verdict v = judge.Decide(kId, listing, GetTickCount());
    EXPECT_EQ(KindOf(v.header.Get()), c.stored) << c.name;
    EXPECT_EQ(v.liars, c.liars) << c.name;
    for (uint64_t party : c.liars) EXPECT_TRUE(judge.IsLiar(party)) << c.name;
    // A stored header is the sample manager's: the judge forgets the id.
    // With every answer a lie nothing is judged any more either: the
    // header is missing, and asked again of others.
    bool allLied = true;
    for (const Offer& o : c.offers)
      allLied = allLied && std::find(c.liars.begin(), c.liars.end(), o.party) != c.liars.end();
    EXPECT_EQ(judge.Pending().empty(), c.stored != Kind::kNone || allLied) << c.name;
  }
}

// The named source heard at last settles what one peer's word could not;
// a liar's later answers and packages count for nothing.
TEST_F(HeaderJudgeTest, TheNamedSourceHeardLaterWinsAndALiarIsNotHeardAgain) {
  CHeaderJudge judge;
  CHeaderJudge::Listing listing;
  listing.namedListers = {kNamed};
  Give(&judge, {{2, Kind::kLarger}}, {{3, true}});
  tclock::Advance(CHeaderJudge::kMostWaitForPackagesMs);
  CHeaderJudge::Verdict v = judge.Decide(kId, listing, GetTickCount());
  EXPECT_FALSE(v.header);
  EXPECT_TRUE(judge.Offered(2, kId));

  Give(&judge, {{kNamed, Kind::kHonest}}, {});
  v = judge.Decide(kId, listing, GetTickCount());
  EXPECT_EQ(KindOf(v.header.Get()), Kind::kHonest);
  EXPECT_EQ(v.liars, std::vector<uint64_t>{2});
  EXPECT_TRUE(judge.Pending().empty());

  // The liar answers again, for the same id: it is not heard.
  Give(&judge, {{2, Kind::kLarger}}, {{2, true}});
  EXPECT_FALSE(judge.Offered(2, kId));
  EXPECT_TRUE(judge.Pending().empty());
}

}  // namespace
