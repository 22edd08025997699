/*
 * Decides by binary search in a generated table of code point ranges whether a character is
 * refused in links.
 */
#include "platform/shell/linkcharacters.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace shell {
namespace {

struct LinkCharacterRange {
  uint32_t first, last;  // inclusive
};

#include "platform/shell/linkcharacters.inc"

constexpr uint32_t kLastCodePoint = 0x10FFFF;

}  // namespace

bool IsDisguisingCharacter(wchar_t c) {
  // wchar_t is signed here: a negative value is past U+10FFFF too.
  const uint32_t code = static_cast<uint32_t>(c);
  if (code > kLastCodePoint) return true;
  // The search relies on ranges sorted by first and not overlapping: it finds the first range that
  // starts past code, so the one before it is the sole candidate.
  const auto after = std::upper_bound(std::begin(kRefusedInLinks), std::end(kRefusedInLinks), code,
                                      [](uint32_t value, const LinkCharacterRange& r) { return value < r.first; });
  return after != std::begin(kRefusedInLinks) && code <= std::prev(after)->last;
}

const char* LinkCharactersUnicodeVersion() { return kLinkCharactersUnicodeVersion; }

}  // namespace shell
