#include "zeptractrl/placeholderid.h"

#include <gtest/gtest.h>

namespace {

// The counters start at 0 in a process; a test that makes placeholders
// puts them back when it ends.
TEST(PlaceholderId, CountersStartAtOneAndAreSeparate) {
  EXPECT_EQ(L"TempID000001", NextChannelPlaceholderId());
  EXPECT_EQ(L"TempID000002", NextChannelPlaceholderId());
  EXPECT_EQ(L"TempID000001", NextStationPlaceholderId());
  for (int i = 3; i < 0x1a; ++i) NextChannelPlaceholderId();
  EXPECT_EQ(L"TempID00001a", NextChannelPlaceholderId());
  ResetPlaceholderIdsForTest();
  EXPECT_EQ(L"TempID000001", NextChannelPlaceholderId());
  EXPECT_EQ(L"TempID000001", NextStationPlaceholderId());
  ResetPlaceholderIdsForTest();
}

TEST(PlaceholderId, Recognition) {
  EXPECT_TRUE(IsPlaceholderId(L"TempID000001"));
  EXPECT_TRUE(IsPlaceholderId(L"TempID"));
  EXPECT_FALSE(IsPlaceholderId(L"TEMPID000001"));
  EXPECT_FALSE(IsPlaceholderId(L"TempI"));
  EXPECT_FALSE(IsPlaceholderId(L""));
  EXPECT_FALSE(IsPlaceholderId(nullptr));
  EXPECT_FALSE(IsPlaceholderId(L"CH0001"));
}

}  // namespace
