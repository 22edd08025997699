/*
 * Feeds hand-written reads to LongestLoopRun and CheckStreamTimes and compares the results with
 * answers worked out by hand. Both tests walk a table of named cases, and SCOPED_TRACE puts the
 * case's name into a failure message. The checks are EXPECT, so a failing row doesn't keep the
 * later rows from running.
 */
#include "tools/demo/play/loopcheck.h"

#include <gtest/gtest.h>

namespace {

// A run may begin anywhere in the clip and wraps from its last size to its first. In the row with
// lost samples, 12, 13, 14 is a run of 3; the next 12 is not the 10 that should follow, so a new
// run starts there and goes on to 11, which makes 5.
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

// A player's media read from the local stream: each stream's times must run
// on, a packet's step at a time, with nothing left out and nothing going back.
TEST(LoopCheck, StreamTimesRunOnOrJump) {
  const auto packets = [](std::vector<std::pair<int, int64_t>> read) {
    std::vector<mediagen::ProbePacket> out;
    for (const auto& [stream, ms] : read) {
      mediagen::ProbePacket p;
      p.streamIndex = stream;
      p.ptsMs = ms;
      out.push_back(p);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int, int64_t>> read;
    size_t count;
    int64_t step;
    std::vector<std::pair<int64_t, int64_t>> jumps;
  };
  // With a step of 40 ms, going from 80 to 160 is no jump, while 49837 to 51157 (1320 ms) is one,
  // and so is 480 back to 40. Stream 1's packets are left out of the count and the step.
  const Case cases[] = {
      {"nothing read", {}, 0, 0, {}},
      {"one packet", {{0, 40}}, 1, 0, {}},
      {"running on, the other stream between", {{0, 0}, {1, 5}, {0, 40}, {0, 80}, {1, 51}, {0, 120}}, 4, 40, {}},
      {"a step of two packets is still on", {{0, 0}, {0, 40}, {0, 80}, {0, 160}, {0, 200}}, 5, 40, {}},
      {"packages skipped: 1.32 s left out",
       {{0, 49757}, {0, 49797}, {0, 49837}, {0, 51157}, {0, 51197}, {0, 51237}}, 6, 40, {{49837, 51157}}},
      {"times going back", {{0, 400}, {0, 440}, {0, 480}, {0, 40}, {0, 80}}, 5, 40, {{480, 40}}},
      {"only the other stream's packets", {{1, 0}, {1, 5000}}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamTimes t = CheckStreamTimes(packets(c.read), 0);
    EXPECT_EQ(t.packets, c.count);
    EXPECT_EQ(t.stepMs, c.step);
    std::vector<std::pair<int64_t, int64_t>> jumps;
    for (const TimeJump& j : t.jumps) jumps.emplace_back(j.fromMs, j.toMs);
    EXPECT_EQ(jumps, c.jumps);
  }
}

}  // namespace
