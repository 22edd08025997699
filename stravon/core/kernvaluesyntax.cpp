/*
 * Readers that turn a parameter's text into an integer, a flag or an address; the two bool readers
 * write *out only when they succeed, so the value the caller had before survives a bad text.
 */
#include "stravon/core/kernvaluesyntax.h"

#include "platform/win32/text.h"
#include "shared/endpoint.h"

bool ParseKernInt32(std::wstring_view text, int32_t* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  // An empty text and a lone sign both end here.
  if (i == text.size()) return false;
  // The magnitude stops growing once it is out of range, so long texts of
  // digits cannot overflow it.
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!platform::IsDigit(text[i])) return false;
    magnitude = magnitude * 10 + (text[i] - L'0');
    // Checked after each digit, so 2147483648 is refused while -2147483648 still passes.
    if (magnitude > limit) return false;
  }
  *out = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool ParseKernFlag(std::wstring_view text, bool* out) {
  if (platform::EqualsFoldAZ(text, L"true")) {
    *out = true;
    return true;
  }
  if (platform::EqualsFoldAZ(text, L"false")) {
    *out = false;
    return true;
  }
  return false;
}

uint32_t ParseKernAddress(const wchar_t* text) { return text ? ParseIpAddress(text) : 0xFFFFFFFFu; }
