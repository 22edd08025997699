#include "tools/demo/play/loopcheck.h"

#include <gtest/gtest.h>

namespace {

TEST(LoopCheck, LongestRunFollowingTheRepeatedClip) {
  const std::vector<int64_t> clip = {10, 11, 12, 13, 14};
  struct Case {
    const char* name;
    std::vector<int64_t> clip;
    std::vector<int64_t> read;
    size_t run;
  };
  const Case cases[] = {
      {"nothing read", clip, {}, 0},
      {"no clip", {}, {10, 11}, 0},
      {"part-way in, across two loops", clip, {13, 14, 10, 11, 12, 13, 14, 10, 11, 12, 13}, 11},
      {"samples lost where the clip starts again", clip, {12, 13, 14, 12, 13, 14, 10, 11}, 5},
      {"a stray sample first", clip, {99, 11, 12, 13, 14, 10}, 5},
      {"sizes the clip does not have", clip, {1, 2, 3}, 0},
      {"a clip of equal sizes", {7, 7}, {7, 7, 7}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LongestLoopRun(c.clip, c.read), c.run);
  }
}

}  // namespace
