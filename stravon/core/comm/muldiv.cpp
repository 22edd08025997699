/*
 * Multiplies in 128 bits so the product cannot overflow, then narrows. The 64-bit form clamps to
 * its range; the 32-bit form builds on it and returns -1 for a zero divisor or a result that does
 * not fit.
 */
#include "stravon/core/comm/muldiv.h"

#include <limits>

#include "stravon/core/comm/tuningrules.h"

int64_t MulDivRounded(int64_t a, int64_t b, int64_t c) {
  const __int128 product = static_cast<__int128>(a) * b;
  // Half the divisor moves the truncating division to the nearest value: -7 * 1 / 2 becomes (-7 -
  // 1) / 2 = -4.
  const __int128 half = c / 2;
  const bool negative = (product < 0) != (c < 0);
  const __int128 r = negative ? (product - half) / c : (product + half) / c;
  if (r > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (r < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t r = MulDivRounded(a, b, c);
  if (r > std::numeric_limits<int32_t>::max() || r < std::numeric_limits<int32_t>::min()) return -1;
  return static_cast<int32_t>(r);
}
