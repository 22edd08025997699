/*
 * Picks the font for a LOGFONTW and turns text into a row of measured cells. ResolveFont fills in
 * the built-in style in every case and looks for a system font only when those are wanted; height,
 * metrics and layout then use `real` when it is set and the built-in font otherwise. The choice is
 * read when a font is resolved, so a TextFont already made keeps its own.
 */
#include "platform/ui/textfont.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/region.h"
#include "platform/ui/screen.h"
#include "platform/ui/uitest.h"

namespace platform {
namespace ui {
namespace {

// -1: as the screen decides; 0: built-in; 1: system fonts.
std::atomic<int> g_systemFonts{-1};

}  // namespace

bool SystemFontsWanted() {
  const int v = g_systemFonts.load();
  return v < 0 ? screen::OnScreen() : v != 0;
}

int32_t TextFont::Height() const {
  return real ? real->metrics.ascent + real->metrics.descent : LineHeight(builtin);
}

// The member's name hides the free function, hence the ui:: in front.
int32_t TextFont::Ascent() const { return real ? real->metrics.ascent : ui::Ascent(builtin); }

TEXTMETRICW TextFont::Metrics() const {
  if (!real) return MetricsOf(builtin);
  const fonts::RealMetrics& m = real->metrics;
  TEXTMETRICW tm{};
  tm.tmHeight = m.ascent + m.descent;
  tm.tmAscent = m.ascent;
  tm.tmDescent = m.descent;
  tm.tmInternalLeading = m.internalLeading;
  tm.tmAveCharWidth = m.aveCharWidth;
  tm.tmMaxCharWidth = m.maxCharWidth;
  // Weight and the three style flags repeat what was asked for, not what the font found has.
  tm.tmWeight = weight;
  tm.tmItalic = italic ? 1 : 0;
  tm.tmUnderlined = underline ? 1 : 0;
  tm.tmStruckOut = strikeOut ? 1 : 0;
  return tm;
}

TextFont ResolveFont(const LOGFONTW& lf) {
  TextFont f;
  f.builtin = FontStyleOf(lf);
  f.underline = lf.lfUnderline != 0;
  f.strikeOut = lf.lfStrikeOut != 0;
  f.italic = lf.lfItalic != 0;
  // A weight outside 1 to 1000, such as 0 for "don't care", counts as normal.
  f.weight = lf.lfWeight > 0 && lf.lfWeight <= 1000 ? lf.lfWeight : FW_NORMAL;
  if (SystemFontsWanted()) f.real = fonts::FindRealFont(fonts::RequestOf(lf));
  return f;
}

TextLine LayOut(const TextFont& f, std::wstring_view text, const std::vector<bool>* underlined) {
  TextLine line;
  line.cells.resize(text.size());
  std::vector<std::shared_ptr<const fonts::Glyph>> glyphs;
  // The loop below relies on one glyph for each character, none of them null.
  if (f.real) fonts::GlyphsOf(*f.real, text, &glyphs);
  for (size_t i = 0; i < text.size(); ++i) {
    TextCell& cell = line.cells[i];
    cell.c = text[i];
    cell.underline = underlined && i < underlined->size() && (*underlined)[i];
    if (f.real) {
      // The cell shares ownership, so the glyph stays alive until the line is painted.
      cell.glyph = std::move(glyphs[i]);
      cell.advance = cell.glyph->advance;
    } else {
      cell.advance = CharWidth(f.builtin, cell.c);
    }
    // Long texts are measured up to the coordinate limit.
    line.width = std::min<int64_t>(line.width + cell.advance, kCoordLimit);
  }
  return line;
}

namespace test {

// Answers the choice that was in effect; handing it back later stores it as a fixed 0 or 1.
bool UseSystemFonts(bool use) {
  const bool previous = SystemFontsWanted();
  g_systemFonts.store(use ? 1 : 0);
  return previous;
}

}  // namespace test
}  // namespace ui
}  // namespace platform
