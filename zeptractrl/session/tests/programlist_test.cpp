// Program lists: the entry playing now and the time-zone shift.
#include <gtest/gtest.h>

#include "zeptractrl/session/programlist.h"

namespace {

// Gives a time of day in seconds: H(11, 30) is 11 * 3600 + 30 * 60 = 41400. Widening h first keeps
// the product in 64 bits.
constexpr int64_t H(int h, int m = 0) { return int64_t{h} * 3600 + m * 60; }

TEST(ProgramList, CurrentIndex) {
  // An entry plays from its own start until the next one begins: H(11) - 1 still gives 0, H(12)
  // already gives 2. Before the first start the answer is -1; after the last, the last entry stays
  // current.
  const std::vector<ProgramEntry> day{{L"a", H(10)}, {L"b", H(11)}, {L"c", H(12)}};
  const struct {
    int64_t now;
    int32_t want;
  } cases[] = {{H(11, 30), 1}, {H(9), -1}, {H(13), 2}, {H(10), 0}, {H(12), 2}, {H(11) - 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(CurrentProgramIndex(day, c.now), c.want) << c.now;
  EXPECT_EQ(CurrentProgramIndex({}, H(11)), -1);
}

int32_t g_listWest = 0;
int64_t g_listNow = 0;

class ProgramClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambdas read the globals at each call, so a test moves the clock by assigning them after
    // SetUp.
    GetProgramClock() = ProgramClock{[] { return g_listNow; }, [] { return g_listWest; }};
  }
  void TearDown() override { ResetProgramClock(); }
};

TEST_F(ProgramClockTest, StartsAndNowShareTheShiftedFrame) {
  g_listWest = -8 * 3600;  // eight hours east of UTC
  EXPECT_EQ(LocalProgramStart(1000), 1000 + 8 * 3600);
  g_listNow = 5000;
  EXPECT_EQ(LocalProgramNow(), 5000 + 8 * 3600);
  g_listWest = 3600;
  EXPECT_EQ(LocalProgramStart(100), -3500);  // the difference is a signed 32-bit value
  // Taking 3600 off leaves 0x80000000, which read as a signed 32-bit value is INT32_MIN.
  EXPECT_EQ(LocalProgramStart(0x80000000u + 3600), INT32_MIN);
}

TEST_F(ProgramClockTest, TheSystemClockIsTheDefault) {
  ResetProgramClock();
  const int64_t now = GetProgramClock().now();
  EXPECT_GT(now, 1500000000);
}

}  // namespace
