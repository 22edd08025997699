#include "borrix/versioncompare.h"

#include <limits>

#include "borrix/crtnumber.h"

namespace {

// a - b without overflow, clamped to the int32 range (the sign is what
// counts).
int32_t Difference(int32_t a, int32_t b) {
  const int64_t d = int64_t{a} - int64_t{b};
  if (d > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (d < -std::numeric_limits<int32_t>::max()) return -std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

// The number of the text's first part (up to its first dot) and the rest
// after that dot; a text with no parts left gives 0 and stays empty.
int32_t TakePart(std::wstring_view* text, bool* more) {
  const size_t dot = text->find(L'.');
  const int32_t n = CrtToInt(text->substr(0, dot));
  if (dot == std::wstring_view::npos) {
    *text = std::wstring_view();
    *more = false;
  } else {
    text->remove_prefix(dot + 1);
    *more = true;
  }
  return n;
}

}  // namespace

int32_t CompareVersion(std::wstring_view a, std::wstring_view b) {
  bool moreA = true, moreB = true;
  while (moreA || moreB) {
    const int32_t na = moreA ? TakePart(&a, &moreA) : 0;
    const int32_t nb = moreB ? TakePart(&b, &moreB) : 0;
    if (na != nb) return Difference(na, nb);
  }
  return 0;
}
