// Generated scenes for rules that must hold whatever peers do: a test draws
// each scene from a seed (std::mt19937) and checks its properties after
// every step on the test clock. A failure names its seed; the seed replays
// the scene alone.
//
//   ZEP_SCENES=N       how many seeds to run (each test has its own default,
//                      sized for CI; more run on demand)
//   ZEP_SCENE_SEED=S   run only seed S (the one a failure printed)
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace scenes {

// The seeds a run takes: ZEP_SCENE_SEED alone, or ZEP_SCENES (else
// `defaultCount`) seeds from `first` on.
inline void ForEachSeed(uint32_t defaultCount, const std::function<void(uint32_t seed)>& run, uint32_t first = 1) {
  if (const char* one = std::getenv("ZEP_SCENE_SEED"); one != nullptr && *one != '\0') {
    const uint32_t seed = static_cast<uint32_t>(std::strtoul(one, nullptr, 10));
    SCOPED_TRACE("scene seed " + std::to_string(seed) + " (ZEP_SCENE_SEED=" + std::to_string(seed) + " replays it)");
    run(seed);
    return;
  }
  uint32_t count = defaultCount;
  if (const char* many = std::getenv("ZEP_SCENES"); many != nullptr && *many != '\0')
    count = static_cast<uint32_t>(std::strtoul(many, nullptr, 10));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t seed = first + i;
    SCOPED_TRACE("scene seed " + std::to_string(seed) + " (ZEP_SCENE_SEED=" + std::to_string(seed) + " replays it)");
    run(seed);
    // The first failing seed is enough to replay; the rest would only repeat it.
    if (::testing::Test::HasFailure()) return;
  }
}

// A draw in [lo, hi] from the scene's generator.
inline uint32_t Draw(std::mt19937& random, uint32_t lo, uint32_t hi) {
  return std::uniform_int_distribution<uint32_t>(lo, hi)(random);
}

// True with probability `percent` in 100.
inline bool Chance(std::mt19937& random, uint32_t percent) { return Draw(random, 0, 99) < percent; }

}  // namespace scenes
