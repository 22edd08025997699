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

}  // namespace

int32_t CompareVersion(std::wstring_view a, std::wstring_view b) {
  for (;;) {
    const size_t dotA = a.find(L'.');
    const size_t dotB = b.find(L'.');
    if (dotA == std::wstring_view::npos) {
      if (dotB != std::wstring_view::npos) return -1;
      return Difference(CrtToInt(a), CrtToInt(b));
    }
    if (dotB == std::wstring_view::npos) return 1;
    const int32_t na = CrtToInt(a.substr(0, dotA));
    const int32_t nb = CrtToInt(b.substr(0, dotB));
    if (na != nb) return Difference(na, nb);
    a.remove_prefix(dotA + 1);
    b.remove_prefix(dotB + 1);
  }
}
