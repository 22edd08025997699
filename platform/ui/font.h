// The built-in bitmap font: 5x7 glyphs for printable ASCII in a 6x10 cell
// (ascent 8, descent 2), scaled by whole steps for larger fonts, optionally
// bold (each column doubled) and underlined. Other characters show as a
// hollow box.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

struct FontStyle {
  int32_t scale = 1;  // 1 to 4
  bool bold = false;
  bool underline = false;
};

FontStyle FontStyleOf(const LOGFONTW& lf);

int32_t CharWidth(const FontStyle& f, wchar_t c);
int32_t LineHeight(const FontStyle& f);
int32_t Ascent(const FontStyle& f);
TEXTMETRICW MetricsOf(const FontStyle& f);

// Calls plot(x, y) for every ink pixel of `c` drawn with its cell's top-left
// at (x, y); `underline` adds the underline row (for prefixed characters too).
template <class Plot>
void ForEachInk(const FontStyle& f, wchar_t c, int32_t x, int32_t y, bool underline, Plot plot);

// 5 column bytes of a glyph, bit 0 the top row; null for characters without
// a glyph.
const uint8_t* GlyphColumns(wchar_t c);

template <class Plot>
void ForEachInk(const FontStyle& f, wchar_t c, int32_t x, int32_t y, bool underline, Plot plot) {
  const int32_t s = f.scale;
  static const uint8_t kBox[5] = {0x7F, 0x41, 0x41, 0x41, 0x7F};
  const uint8_t* cols = GlyphColumns(c);
  if (!cols && c != L' ' && c != L'\t') cols = kBox;
  if (cols) {
    for (int32_t col = 0; col < 5; ++col) {
      for (int32_t row = 0; row < 7; ++row) {
        if (!(cols[col] & (1u << row))) continue;
        for (int32_t dy = 0; dy < s; ++dy)
          for (int32_t dx = 0; dx < s * (f.bold ? 2 : 1); ++dx) plot(x + col * s + dx, y + (row + 1) * s + dy);
      }
    }
  }
  if (underline) {
    const int32_t w = CharWidth(f, c);
    for (int32_t dy = 0; dy < s; ++dy)
      for (int32_t dx = 0; dx < w; ++dx) plot(x + dx, y + 8 * s + dy);
  }
}

}  // namespace ui
}  // namespace platform
