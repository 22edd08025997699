// The memory of /24s that lately lost an incoming place: what it keeps, for
// how long, and its bound whatever strangers send.
#include "stravon/core/comm/lostplaces.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kLostNever = 0xFFFFFFFFu;

TEST(LostPlaces, A24IsMarkedForAMinuteAfterItsLastLoss) {
  // Across the wrap of the tick.
  const uint32_t t0 = 0xFFFFFFFFu - 20000;
  LostPlaces lost;
  lost.Note(0x0A000105u, t0);
  EXPECT_EQ(lost.Since(0x0A0001FFu, t0 + 10), 10u) << "another address of the same /24";
  EXPECT_EQ(lost.Since(0x0A000205u, t0 + 10), kLostNever) << "the next /24";
  EXPECT_EQ(lost.Since(0x0A000105u, t0 + kLostPlaceSpanMs - 1), kLostPlaceSpanMs - 1);
  EXPECT_EQ(lost.Since(0x0A000105u, t0 + kLostPlaceSpanMs), kLostNever);
  // A second loss starts the minute again.
  lost.Note(0x0A000101u, t0 + 30000);
  EXPECT_EQ(lost.Since(0x0A000105u, t0 + kLostPlaceSpanMs), 30000u);
  lost.Expire(t0 + 30000 + kLostPlaceSpanMs);
  EXPECT_EQ(lost.Size(), 0u);
}

TEST(LostPlaces, StrangersFromEvery24CannotGrowItPastItsBound) {
  LostPlaces lost;
  uint32_t now = 5000;
  const uint32_t many = static_cast<uint32_t>(kMostLostGroups) * 4;
  for (uint32_t g = 0; g < many; ++g, ++now) {
    lost.Note((g << 8) | 7u, now);
    ASSERT_LE(lost.Size(), kMostLostGroups);
  }
  EXPECT_EQ(lost.Size(), kMostLostGroups);
  // The latest losses are kept, the oldest made room.
  EXPECT_EQ(lost.Since(((many - 1) << 8) | 1u, now), 1u);
  EXPECT_EQ(lost.Since(((many - kMostLostGroups) << 8) | 1u, now), kMostLostGroups);
  EXPECT_EQ(lost.Since(((many - kMostLostGroups - 1) << 8) | 1u, now), kLostNever);
  // All of them are forgotten a minute on.
  lost.Expire(now + kLostPlaceSpanMs);
  EXPECT_EQ(lost.Size(), 0u);
}

}  // namespace
