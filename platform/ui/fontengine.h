// Text with the system's fonts: faces found by fontconfig for a LOGFONTW,
// glyphs rendered anti-aliased by FreeType, a character the matched face
// lacks taken from the next face that has it (so Latin and CJK text mix).
//
// Matched fonts and rendered glyphs are cached, both bounded. One lock of the
// engine's own guards fontconfig, FreeType and the caches; it is never held
// while the window state's lock is, and glyphs handed out are immutable, so
// they are drawn after the engine's lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/fontmatch.h"
#include "platform/ui/glyphcache.h"

namespace platform {
namespace ui {
namespace fonts {

struct RealMetrics {
  int32_t ascent = 0;
  int32_t descent = 0;
  int32_t internalLeading = 0;  // cell height less the character height
  int32_t aveCharWidth = 0;
  int32_t maxCharWidth = 0;
  int32_t underlineOffset = 1;  // rows below the baseline
  int32_t underlineThickness = 1;
  int32_t strikeOffset = 1;     // rows above the baseline
  int32_t strikeThickness = 1;
};

// A font matched from a request; immutable.
struct RealFont {
  FontRequest request;
  RealMetrics metrics;
};

// The font for `request`; null when no usable font is installed.
std::shared_ptr<const RealFont> FindRealFont(const FontRequest& request);

// The glyph of each character of `text` (never null; a character no face
// has gets the primary face's missing-glyph shape), under one lock.
void GlyphsOf(const RealFont& font, std::wstring_view text, std::vector<std::shared_ptr<const Glyph>>* out);

}  // namespace fonts
}  // namespace ui
}  // namespace platform
