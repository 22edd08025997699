// Whether a player's media follows the looping clip without a gap: the
// sizes of its video samples, in order, against the clip's, which repeat.
// Compressed samples pass through the channel unchanged, so a run of equal
// sizes is a run of the clip's own frames; a sample lost on the way (at
// the point where the clip starts again, say) ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mediagen/mediagen.h"

// The longest stretch of `read` that is a stretch of `clip` played over and
// over, in samples.
size_t LongestLoopRun(const std::vector<int64_t>& clip, const std::vector<int64_t>& read);

// Where one stream's times do not run on in a player's media: a step back,
// or a step forward by more than twice the stream's own packet step (the
// median step between its packets), i.e. more than one packet's duration
// left out. The stream's times are those of `packets` with `streamIndex`,
// in the order read.
struct TimeJump {
  int64_t fromMs = 0;
  int64_t toMs = 0;
};
struct StreamTimes {
  size_t packets = 0;
  int64_t firstMs = 0;
  int64_t lastMs = 0;
  int64_t stepMs = 0;  // the median step; 0 with fewer than two packets
  std::vector<TimeJump> jumps;
};
StreamTimes CheckStreamTimes(const std::vector<mediagen::ProbePacket>& packets, int streamIndex);
