/*
 * Gathers the digits in an int64 that is capped at each step and fitted to int32 only once the
 * sign is applied.
 */
#include "borrix/crtnumber.h"

#include <limits>

#include "platform/win32/text.h"

int32_t CrtToInt(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && platform::IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // One above the int32 maximum, so "-2147483648" keeps its full magnitude; "2147483648" reaches
  // the same value and is cut to 2147483647 below.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t value = 0;
  for (; i < text.size() && platform::IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > kLimit) value = kLimit;  // stays saturated, the loop stays bounded by the text
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
