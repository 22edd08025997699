// Whether every party that lists packages lists them only past this node's
// window, over a real sample manager and real sample statuses; and how the
// sample part keeps the mark of a start out of reach, on the frozen clock.
#include <gtest/gtest.h>

#include <vector>

#include "shared/pooled.h"
#include "stravon/session/fetch/startbehind.h"
#include "stravon/session/fetch/tests/fetchfixture.h"
#include "tessory/tessory.h"

namespace {

// A party's listing: the ids first..first+count-1 present in a window from
// `base`; count 0 lists none.
struct Listing {
  uint32_t base, first, count;
};

struct Case {
  const char* name;
  std::vector<Listing> parties;
  StartReach reach;
};
constexpr StartReach kUnknown = StartReach::kUnknown;
constexpr StartReach kInReach = StartReach::kInReach;
constexpr StartReach kBehind = StartReach::kBehind;

class StartBehind : public ::testing::TestWithParam<Case> {};

// This node's window: 512 ids from 1000, blocks of 8.
TEST_P(StartBehind, AsTheListingsSay) {
  CQKPtr<ITessory> tessory(CreatePooled<CTessory>());
  CQKPtr<ISampleManager> samples;
  ASSERT_EQ(S_OK, tessory->CreateSampleManager(samples.Put()));
  ASSERT_EQ(S_OK, samples->SetWindow(512, 8));
  ASSERT_EQ(S_OK, samples->Restart(1000, 1));
  std::vector<CQKPtr<ISampleExistence>> kept;
  std::vector<ISampleExistence*> statuses;
  for (const Listing& l : GetParam().parties) {
    CQKPtr<ISampleExistence> status;
    ASSERT_EQ(S_OK, tessory->CreateSampleExistence(status.Put()));
    const IdRange window{l.base, 512};
    ASSERT_EQ(S_OK, status->SetWindow(&window));
    if (l.count != 0) {
      const IdRange run{l.first, l.count};
      ASSERT_EQ(S_OK, status->SetPackages(&run, true));
    }
    statuses.push_back(status.Get());
    kept.push_back(status);
  }
  EXPECT_EQ(GetParam().reach, StartBehindParties(samples.Get(), statuses));
}

INSTANTIATE_TEST_SUITE_P(
    Listings, StartBehind,
    ::testing::Values(Case{"NoParty", {}, kUnknown},
                      Case{"APartyListingNothing", {{5000, 5000, 0}}, kUnknown},
                      Case{"APartyHoldingTheStart", {{800, 1000, 300}}, kInReach},
                      Case{"APartyHoldingTheWindowsLastId", {{1400, 1511, 100}}, kInReach},
                      Case{"APartyWhollyPastTheWindow", {{3000, 3000, 512}}, kBehind},
                      // The window's end is 1512: the fetch still takes
                      // from a party whose window begins there.
                      Case{"APartyFromTheWindowsEnd", {{1512, 1512, 40}}, kInReach},
                      Case{"APartyFromABlockPastTheWindow", {{1520, 1520, 40}}, kBehind},
                      Case{"APartyFromJustPastTheWindowsEnd", {{1513, 1513, 40}}, kBehind},
                      Case{"TwoPartiesPastIt", {{3000, 3100, 50}, {4000, 4000, 9}}, kBehind},
                      Case{"OnePastOneWithin", {{3000, 3100, 50}, {900, 990, 30}}, kInReach},
                      Case{"OnePastOneSilent", {{3000, 3100, 50}, {0, 0, 0}}, kBehind},
                      Case{"APartyBehindThisNode", {{100, 100, 512}}, kInReach}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(StartBehindWithoutWindow, IsNeverBehind) {
  CQKPtr<ITessory> tessory(CreatePooled<CTessory>());
  CQKPtr<ISampleExistence> status;
  ASSERT_EQ(S_OK, tessory->CreateSampleExistence(status.Put()));
  const IdRange window{3000, 512};
  ASSERT_EQ(S_OK, status->SetWindow(&window));
  ASSERT_EQ(S_OK, status->SetAllPackages(true));
  EXPECT_EQ(StartReach::kUnknown, StartBehindParties(nullptr, {status.Get()}));
}

}  // namespace

namespace fetchtest {
namespace {

using StartMark = FetchFixture;

// A party's window of kWindow ids from `base`, all of them held.
constexpr IdRange FarAhead{1024, kWindow};
constexpr IdRange AtTheStart{0, kWindow};

// A party that lists only ids far ahead while another party has not yet
// sent its first status does not mark the start out of reach: the other
// may hold it (its status comes late). Once it lists the start, nothing is
// marked; the statuses handed to the core are the parties' last ones.
TEST_F(StartMark, APartyThatOwesItsFirstStatusKeepsTheMarkOff) {
  CQKPtr<CPartyComm> liar = MakeParty(true);
  CQKPtr<CPartyComm> late = MakeParty(true);
  late->target = IpEndPoint{0x0A000002u, 9000};
  Take(liar.Get());
  Take(late.Get());
  AnswerStatus(liar.Get(), Holdings(FarAhead).Get());
  Tick();
  EXPECT_EQ(0xFFFFFFFFu, core->StartBehindSince.load()) << "marked while a party owed its status";
  std::vector<CQKPtr<ISampleExistence>> statuses;
  EXPECT_TRUE(core->GetPartyStatuses(&statuses)) << "the late party's status is owed";
  tclock::Advance(9000);
  Tick();
  EXPECT_EQ(0xFFFFFFFFu, core->StartBehindSince.load());
  AnswerStatus(late.Get(), Holdings(AtTheStart).Get());
  Tick();
  EXPECT_EQ(0xFFFFFFFFu, core->StartBehindSince.load());
  // The party listing far ahead has been given up (the fetch cannot take
  // from it); the late one's status is what the core holds.
  EXPECT_FALSE(core->GetPartyStatuses(&statuses));
  EXPECT_EQ(1u, statuses.size());
  // The part's end lets them go.
  part->Finish(false);
  EXPECT_FALSE(core->GetPartyStatuses(&statuses));
  EXPECT_TRUE(statuses.empty());
}

// With one party listing only ids far ahead the mark is set; it is judged
// again on every tick, so a package the node comes to hold clears it at
// the next tick without a new status.
TEST_F(StartMark, IsJudgedOnEveryTick) {
  CQKPtr<CPartyComm> ahead = MakeParty(true);
  Take(ahead.Get());
  AnswerStatus(ahead.Get(), Holdings(FarAhead).Get());
  Tick();
  const uint32_t marked = core->StartBehindSince.load();
  ASSERT_NE(0xFFFFFFFFu, marked);
  tclock::Advance(1000);
  Tick();
  EXPECT_EQ(marked, core->StartBehindSince.load()) << "the mark keeps when it was first seen";

  CQKPtr<IBuffer> data;
  ASSERT_EQ(S_OK, MakeBuffer("p", 1, data.Put()));
  CQKPtr<IMediaPackage> package;
  ASSERT_EQ(S_OK, front->tessory->CreateMediaPackage(3, 1, 120, 160, data.Get(), package.Put()));
  ASSERT_EQ(S_OK, samples->AddPackage(package.Get()));
  Tick();
  EXPECT_EQ(0xFFFFFFFFu, core->StartBehindSince.load()) << "a package held did not clear the mark";
}

}  // namespace
}  // namespace fetchtest
