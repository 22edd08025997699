// Whether every party that lists packages lists them only past this node's
// window, over a real sample manager and real sample statuses.
#include <gtest/gtest.h>

#include <vector>

#include "shared/pooled.h"
#include "stravon/session/fetch/startbehind.h"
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
                      Case{"APartyFromJustPastTheWindow", {{1512, 1512, 40}}, kBehind},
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
