// The time-line judgement of received packages: a table of package times
// against the packages stored around them (honest jitter, a restart of the
// time line under a new header, far ahead, far behind, the clock's wrap),
// and the span the channel's rate allows.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "stravon/session/samples/timelinecheck.h"
#include "tessory/mediapackage.h"
#include "tessory/samplemanager.h"

namespace {

// Window 16 ids; 25 packages a second (40 ms each): two neighbours of one
// header agree while their times lie within (ids apart + 16) x 40 ms.
constexpr uint32_t kWindow = 16;
constexpr uint32_t kRate = 25;

struct TimeCase {
  const char* name;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> stored;  // id, header, start time
  uint32_t id, header, time;
  bool fits;
};

const TimeCase kCases[] = {
    {"no neighbour: nothing to judge by", {}, 1000, 1, 123456789, true},
    {"honest jitter between neighbours", {{999, 1, 39960}, {1001, 1, 40040}}, 1000, 1, 40013, true},
    {"a gap of ids spans their time", {{990, 1, 39600}}, 1000, 1, 40000 + 300, true},
    {"just inside the window's span", {{999, 1, 0}}, 1000, 1, 17 * 40, true},
    {"just outside the window's span", {{999, 1, 0}}, 1000, 1, 17 * 40 + 1, false},
    {"far ahead of both neighbours", {{999, 1, 39960}, {1001, 1, 40040}}, 1000, 1, 80000, false},
    {"far behind both neighbours", {{999, 1, 39960}, {1001, 1, 40040}}, 1000, 1, 0, false},
    {"far ahead of the one neighbour below", {{999, 1, 39960}}, 1000, 1, 80000, false},
    {"far behind the one neighbour above", {{1001, 1, 40040}}, 1000, 1, 100, false},
    {"a restart of the time line comes with a new header", {{999, 1, 500000}}, 1000, 2, 0, true},
    {"the next header's first package after the old one", {{999, 1, 500000}, {1001, 2, 40}}, 1000, 2, 0, true},
    {"a neighbour of another header is not compared", {{999, 2, 0}, {1001, 1, 40040}}, 1000, 1, 40000, true},
    {"agreeing with one side is enough (a lie stored on the other)",
     {{999, 1, 39960}, {1001, 1, 900000}},
     1000,
     1,
     40000,
     true},
    {"across the wrap of the millisecond clock", {{999, 1, 0xFFFFFFF0u}}, 1000, 1, 0x18u, true},
    {"far ahead across the wrap", {{999, 1, 0xFFFFFFF0u}}, 1000, 1, 0x100000u, false},
    {"the first id has no neighbour below", {{1, 1, 40}}, 0, 1, 900000, false},
};

class TimeLineCheckTable : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeLineCheckTable, JudgesAgainstTheStoredNeighbours) {
  const TimeCase& c = GetParam();
  CQKPtr<ISampleManager> samples;
  ASSERT_EQ(CreateSampleManager(samples.Put()), S_OK);
  ASSERT_EQ(samples->SetWindow(kWindow, 8), S_OK);
  ASSERT_EQ(samples->Restart(0, 1), S_OK);
  for (const auto& [id, header, time] : c.stored) {
    CQKPtr<IMediaPackage> package;
    ASSERT_EQ(CreateMediaPackage(id, header, time, 0xFFFFFFFFu, nullptr, package.Put()), S_OK);
    ASSERT_EQ(samples->AddPackage(package.Get()), S_OK);
  }
  CTimeLineCheck check(samples.Get(), kRate, 1);
  EXPECT_EQ(check.Fits(c.id, c.header, c.time), c.fits) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeLineCheckTable, testing::ValuesIn(kCases));

TEST(TimeLineCheck, TheSpanComesFromTheChannelsRate) {
  EXPECT_EQ(CTimeLineCheck::SpanOf(25, 1), 40u);
  EXPECT_EQ(CTimeLineCheck::SpanOf(2341, 60), 26u);  // 25.6 ms, rounded up
  EXPECT_EQ(CTimeLineCheck::SpanOf(3000, 1), 1u);     // never below 1 ms
  EXPECT_EQ(CTimeLineCheck::SpanOf(1, 0xFFFFFFFFu), 0xFFFFFFFFu);
  // No rate stated: a package may span up to a second.
  EXPECT_EQ(CTimeLineCheck::SpanOf(0, 1), CTimeLineCheck::kMostSpanWithoutRateMs);
  EXPECT_EQ(CTimeLineCheck::SpanOf(25, 0), CTimeLineCheck::kMostSpanWithoutRateMs);
}

TEST(TimeLineCheck, AgreementIsSymmetricAndNeverOverflows) {
  EXPECT_TRUE(CTimeLineCheck::Agrees(1000, 0, 1001, 680, 40, 16));
  EXPECT_TRUE(CTimeLineCheck::Agrees(1001, 680, 1000, 0, 40, 16));
  EXPECT_FALSE(CTimeLineCheck::Agrees(1000, 681, 1001, 0, 40, 16));
  // The widest spans and windows: everything agrees, no wrap.
  EXPECT_TRUE(CTimeLineCheck::Agrees(0, 0x80000000u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu));
  // A span of 0 lets only equal times agree.
  EXPECT_TRUE(CTimeLineCheck::Agrees(1, 5, 2, 5, 0, 16));
  EXPECT_FALSE(CTimeLineCheck::Agrees(1, 5, 2, 6, 0, 16));
}

TEST(TimeLineCheck, WithoutASampleManagerEverythingFits) {
  CTimeLineCheck check(nullptr, kRate, 1);
  EXPECT_TRUE(check.Fits(1000, 1, 0xFFFFFFFFu));
}

}  // namespace
