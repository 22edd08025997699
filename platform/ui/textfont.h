// The font text is measured and drawn with: the built-in bitmap font, or a
// system font (on a screen always; headless when a test asks for it, see
// test::UseSystemFonts). A system font that cannot be found falls back to the
// built-in one. Choosing and laying out take no lock of the window state, so
// they are done before the state's lock is taken for drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/font.h"
#include "platform/ui/fontengine.h"
#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

struct TextFont {
  FontStyle builtin;
  std::shared_ptr<const fonts::RealFont> real;  // null: the built-in font
  bool underline = false;
  bool strikeOut = false;
  LONG weight = FW_NORMAL;
  bool italic = false;

  int32_t Height() const;
  int32_t Ascent() const;
  TEXTMETRICW Metrics() const;
};

// Whether text uses system fonts now.
bool SystemFontsWanted();

// The font for a DC's font object (a stock font has an all-zero LOGFONTW).
TextFont ResolveFont(const LOGFONTW& lf);

// One character placed on a line.
struct TextCell {
  wchar_t c = 0;
  int32_t advance = 0;
  bool underline = false;  // an '&'-prefixed character
  std::shared_ptr<const fonts::Glyph> glyph;  // system fonts only
};

struct TextLine {
  std::vector<TextCell> cells;
  int64_t width = 0;
};

// Measures `text`; `underlined` (may be null) marks characters to underline.
TextLine LayOut(const TextFont& f, std::wstring_view text, const std::vector<bool>* underlined);

}  // namespace ui
}  // namespace platform
