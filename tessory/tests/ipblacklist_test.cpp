#include <gtest/gtest.h>

#include "platform/win32/tick.h"
#include "shared/qkptr.h"
#include "tessory/ipblacklist.h"

namespace {

class IpBlacklist : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    ASSERT_EQ(CreateIpBlacklist(list.Put()), S_OK);
  }
  bool Listed(uint32_t a) {
    bool in = false;
    EXPECT_EQ(list->Contains(a, &in), S_OK);
    return in;
  }
  CQKPtr<IIpBlacklist> list;
};

TEST_F(IpBlacklist, ExpiresAfterItsDuration) {
  EXPECT_EQ(list->Add(0x0A000001, 5000), S_OK);
  EXPECT_TRUE(Listed(0x0A000001));
  EXPECT_FALSE(Listed(0x0A000002));
  platform::testclock::Advance(4999);
  EXPECT_TRUE(Listed(0x0A000001));
  platform::testclock::Advance(1);
  EXPECT_FALSE(Listed(0x0A000001));
  // Gone from both tables: listing it again is a fresh entry.
  EXPECT_EQ(list->Add(0x0A000001, 10), S_OK);
}

TEST_F(IpBlacklist, ZeroAndEndlessDurations) {
  EXPECT_EQ(list->Add(1, 0), S_FALSE);
  EXPECT_FALSE(Listed(1));
  EXPECT_EQ(list->Add(2, 0xFFFFFFFFu), S_OK);
  platform::testclock::Advance(0x7FFFFFFF);
  platform::testclock::Advance(0x7FFFFFFF);
  EXPECT_TRUE(Listed(2));
  EXPECT_EQ(list->Add(2, 1000), S_FALSE);
  EXPECT_EQ(list->Add(2, 0xFFFFFFFFu), S_FALSE);
  EXPECT_EQ(list->Clear(), S_OK);
  EXPECT_FALSE(Listed(2));
}

TEST_F(IpBlacklist, ReAddingKeepsTheLaterExpiry) {
  EXPECT_EQ(list->Add(7, 5000), S_OK);
  platform::testclock::Advance(1000);
  EXPECT_EQ(list->Add(7, 3000), S_FALSE);  // ends at 4000 < 5000: kept
  EXPECT_EQ(list->Add(7, 4000), S_FALSE);  // ends at 5000: as late, kept
  EXPECT_EQ(list->Add(7, 6000), S_OK);     // ends at 7000
  platform::testclock::Advance(5000);
  EXPECT_TRUE(Listed(7));
  platform::testclock::Advance(1000);
  EXPECT_FALSE(Listed(7));
  EXPECT_EQ(list->Add(8, 100), S_OK);
  EXPECT_EQ(list->Add(8, 0xFFFFFFFFu), S_OK);  // endless is later than any expiry
  platform::testclock::Advance(200);
  EXPECT_TRUE(Listed(8));
}

TEST_F(IpBlacklist, SameExpiryTickPurgesBoth) {
  EXPECT_EQ(list->Add(1, 300), S_OK);
  EXPECT_EQ(list->Add(2, 300), S_OK);
  platform::testclock::Advance(300);
  EXPECT_FALSE(Listed(1));
  EXPECT_FALSE(Listed(2));
}

TEST_F(IpBlacklist, ExpiryAcrossTheTickWrap) {
  platform::testclock::SetTick(0xFFFFFF00u);
  EXPECT_EQ(list->Add(9, 0x200), S_OK);   // expires at tick 0x100, past the wrap
  EXPECT_EQ(list->Add(10, 0x80), S_OK);   // expires before the wrap
  platform::testclock::Advance(0x100);    // tick 0x00000000
  EXPECT_TRUE(Listed(9));                 // the wrapped tick is not "later than" its expiry
  EXPECT_FALSE(Listed(10));
  platform::testclock::Advance(0xFF);
  EXPECT_TRUE(Listed(9));
  platform::testclock::Advance(1);
  EXPECT_FALSE(Listed(9));
  // A short ban placed just before the wrap is not taken for a long one.
  platform::testclock::SetTick(0xFFFFFFF0u);
  EXPECT_EQ(list->Add(11, 0x20), S_OK);
  EXPECT_EQ(list->Add(11, 0x10), S_FALSE);
  platform::testclock::Advance(0x20);
  EXPECT_FALSE(Listed(11));
}

}  // namespace
