/*
 * Two number readers built the same way: skip white space, take at most one sign, then gather
 * digits up to the first other character. Neither reports failure, so text without digits is
 * indistinguishable from a real 0. They differ on overflow: the hexadecimal reader drops high
 * bits, the decimal one stops at the int32 limits.
 */
#include "zeptractrl/dialogs/crtscan.h"

#include "platform/win32/text.h"

namespace {

size_t SkipSpace(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && platform::IsSpace(text[i])) ++i;
  return i;
}

// Gives -1 for a non-digit, so callers test for >= 0 before using the result as four bits.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

uint32_t CrtScanHex(std::wstring_view text) {
  size_t i = SkipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // "0x" is a prefix only when a hexadecimal digit follows; else the 0 is
  // the value's only digit.
  if (i + 2 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
      HexValue(text[i + 2]) >= 0)
    i += 2;
  uint32_t value = 0;
  bool digits = false;
  for (; i < text.size() && HexValue(text[i]) >= 0; ++i) {
    // Each shift pushes the oldest digit out once eight are held: "123456789" ends as 0x23456789.
    value = (value << 4) | static_cast<uint32_t>(HexValue(text[i]));
    digits = true;
  }
  if (!digits) return 0;
  return negative ? static_cast<uint32_t>(0u - value) : value;
}

int32_t CrtToInt(std::wstring_view text) {
  size_t i = SkipSpace(text);
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // One more than INT32_MAX, so that a negated value can still reach INT32_MIN; without a minus
  // sign it becomes INT32_MAX below.
  constexpr int64_t kLimit = int64_t{1} << 31;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > kLimit) value = kLimit;  // held: further digits cannot bring it back
  }
  if (negative) return static_cast<int32_t>(-value);
  return value >= kLimit ? INT32_MAX : static_cast<int32_t>(value);
}
