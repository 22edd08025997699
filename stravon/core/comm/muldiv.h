// Scaled arithmetic of the tuning rules.
#pragma once

#include <cstdint>

// a * b / c over a 128-bit product, rounded to the nearest with halves away
// from zero, saturated to 64 bits. c must not be 0.
int64_t MulDivRounded(int64_t a, int64_t b, int64_t c);

// A tuning count or percentage as read: negative values count as 0.
inline int64_t NonNegative(int32_t value) { return value < 0 ? 0 : value; }
