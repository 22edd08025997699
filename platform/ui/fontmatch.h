// What a LOGFONTW asks of the system's fonts: the families to look for (a
// Windows face name mapped to the fontconfig family that stands in for it),
// the language to prefer, the size, weight and slant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {
namespace fonts {

// Sizes are kept within 1 to kMaxPixels pixels.
constexpr int32_t kMaxPixels = 256;
// A font with height 0 has a character height of this many pixels.
constexpr int32_t kDefaultPixels = 12;

struct FontRequest {
  std::vector<std::string> families;  // UTF-8, most wanted first
  std::string lang;                   // fontconfig language tag, or empty
  int32_t pixels = kDefaultPixels;    // character (em) height, or the cell height
  bool cellHeight = false;            // `pixels` is ascent + descent
  bool bold = false;
  bool italic = false;
  // One string naming the request, for caches.
  std::string Key() const;
};

FontRequest RequestOf(const LOGFONTW& lf);

}  // namespace fonts
}  // namespace ui
}  // namespace platform
