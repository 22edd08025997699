// The package counts of the received stream, from the channel's window size
// W and the tuning values: each is max(W x percent / 100, minimum) in
// unsigned 32-bit arithmetic.
#pragma once

#include <cstdint>

struct WmvStreamLimits {
  uint32_t expired;  // E: kept behind the read position
  uint32_t normal;   // N: normal buffer (E + N packages at most are held)
  uint32_t total;    // T: packages needed before the stream is ready
  uint32_t more;     // M: packages needed ahead of the reader
};

WmvStreamLimits ComputeWmvStreamLimits(uint32_t windowSize);
