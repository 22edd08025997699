// When a party whose listing ran out is asked its status before its period.
#include <gtest/gtest.h>

#include "stravon/session/fetch/listingrunout.h"

namespace {

TEST(ListingRunOut, AskedAgainOnceHalfThePeriodHasPassed) {
  struct Case {
    uint32_t since;
    uint32_t period;
    bool ask;
  };
  const Case cases[] = {
      {0, 12000, false},     {5999, 12000, false}, {6000, 12000, true},       {12000, 12000, true},
      {7499, 15000, false},  {7500, 15000, true},  {0, 0, true},             {0, 1, true},
      {0xFFFFFFFEu, 0xFFFFFFFFu, false},            {0xFFFFFFFFu, 0xFFFFFFFEu, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AskStatusAfterListingRanOut(c.since, c.period), c.ask) << c.since << " of " << c.period;
  }
}

}  // namespace
