// Text: TextOutW, DrawTextW and the measuring functions. The font is chosen
// and the text laid out before the state's lock is taken (a system font's
// glyphs may have to be rendered); the lock is held only to paint.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/draw.h"
#include "platform/ui/textfont.h"
#include "platform/ui/wingdi.h"

namespace platform {
namespace ui {
namespace {

// Texts are read up to 1 Mi characters.
constexpr size_t kMaxTextLength = size_t{1} << 20;

// A negative count means the text ends at its first zero; otherwise the count rules and a zero
// inside the text doesn't end it. The view points into the caller's buffer, so that must outlive
// it.
std::wstring_view TextOf(LPCWSTR text, int count) {
  if (!text) return {};
  size_t n = 0;
  if (count < 0) {
    while (n < kMaxTextLength && text[n]) ++n;
  } else {
    n = std::min(static_cast<size_t>(count), kMaxTextLength);
  }
  return std::wstring_view(text, n);
}

// The LOGFONTW of the DC's font; all zero for a stock font (lock held).
LOGFONTW LogFontOf(const Dc& d) {
  GdiObject* o = G(d.font);
  // A handle that names no font gets the same zeroed LOGFONTW as a stock font.
  return (o && o->kind == GdiKind::Font && !o->stock) ? o->logfont : LOGFONTW{};
}

// The DC's font, chosen with the lock released; false when `dc` is no DC.
bool FontOfDc(HDC dc, TextFont* font) {
  LOGFONTW lf;
  {
    // Only a copy of the LOGFONTW leaves this block. The Dc pointer must not be used after it,
    // since another thread may delete the DC once the lock is free.
    std::lock_guard<std::mutex> g(StateLock());
    Dc* d = D(dc);
    if (!d) return false;
    lf = LogFontOf(*d);
  }
  *font = ResolveFont(lf);
  return true;
}

// Mixes each of the three colour bytes by `a`, from 0 (all dst) to 255 (all ink); the top byte
// comes from kOpaque. Adding 127 rounds to the nearest value: ink 10 over 0 at a = 200 gives 2000,
// then 2127 / 255 = 8, where plain division would give 7.
uint32_t Blend(uint32_t dst, uint32_t ink, uint32_t a) {
  const uint32_t inv = 255 - a;
  uint32_t out = kOpaque;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = ((ink >> shift) & 0xFF) * a + ((dst >> shift) & 0xFF) * inv;
    out |= ((c + 127) / 255) << shift;
  }
  return out;
}

// Blends a glyph's coverage in `ink` with its pen at (penX, baseline).
void BlendGlyph(Dc& d, const Region& clip, const fonts::Glyph& g, int64_t penX, int64_t baseline, uint32_t ink) {
  if (!d.target || g.coverage.empty()) return;
  const int64_t sx = penX + g.left + d.originX;
  const int64_t sy = baseline - g.top + d.originY;
  // Checked in 64 bits before the casts below, which could otherwise wrap a far-off glyph back
  // into view.
  if (sx < -kCoordLimit || sy < -kCoordLimit || sx > kCoordLimit || sy > kCoordLimit) return;
  const RECT r{static_cast<int32_t>(sx), static_cast<int32_t>(sy), ClampCoord(sx + g.width),
               ClampCoord(sy + g.height)};
  Surface& s = *d.target;
  clip.ForEachSpanIn(r, [&](int32_t y, int32_t x0, int32_t x1) {
    // Coverage is one byte per pixel in rows of g.width. The indexing here and below relies on the
    // spans lying inside `r`, whose corner is (sx, sy).
    const uint8_t* cov = g.coverage.data() + static_cast<size_t>(y - sy) * static_cast<size_t>(g.width);
    uint32_t* row = s.Row(y);
    for (int32_t x = x0; x < x1; ++x) {
      const uint32_t a = cov[x - sx];
      if (a == 255)
        row[x] = ink;
      else if (a)
        row[x] = Blend(row[x], ink, a);
    }
  });
}

// Draws `line` with its cell's top-left at (x, y) (lock held).
void DrawLine(Dc& d, const Region& clip, const TextFont& f, int64_t x, int64_t y, const TextLine& line) {
  const int32_t height = f.Height();
  // The background goes down first, over the whole line, so that no cell's fill can cover a
  // neighbour's ink.
  if (d.bkMode == OPAQUE)
    FillLogical(d, clip, RECT{ClampCoord(x), ClampCoord(y), ClampCoord(x + line.width), ClampCoord(y + height)},
                PixelOf(d.bk));
  const uint32_t ink = PixelOf(d.text);
  const int64_t baseline = y + f.Ascent();
  int64_t cx = x;
  for (const TextCell& cell : line.cells) {
    if (cx > kCoordLimit) break;
    const bool under = f.underline || cell.underline;
    // Without a real font the cells have no glyph to follow; the built-in path also takes `under`
    // and draws the underline itself.
    if (!f.real) {
      ForEachInk(f.builtin, cell.c, static_cast<int32_t>(cx), static_cast<int32_t>(y), under,
                 [&](int64_t px, int64_t py) { PlotLogical(d, clip, px, py, ink); });
    } else {
      BlendGlyph(d, clip, *cell.glyph, cx, baseline, ink);
      // Drawn cell by cell, so that a single letter marked by & can be underlined alone. The
      // offset counts down from the baseline, while the strike-out's below counts up.
      if (under) {
        const fonts::RealMetrics& m = f.real->metrics;
        const int64_t top = baseline + m.underlineOffset;
        FillLogical(d, clip,
                    RECT{ClampCoord(cx), ClampCoord(top), ClampCoord(cx + cell.advance),
                         ClampCoord(top + m.underlineThickness)},
                    ink);
      }
    }
    cx += cell.advance;
  }
  if (f.real && f.strikeOut) {
    const fonts::RealMetrics& m = f.real->metrics;
    const int64_t top = baseline - m.strikeOffset;
    FillLogical(d, clip,
                RECT{ClampCoord(x), ClampCoord(top), ClampCoord(x + line.width), ClampCoord(top + m.strikeThickness)},
                ink);
  }
}

// Both members have one entry per character, and LayOut reads them by the same index.
struct Prefixed {
  std::wstring text;
  std::vector<bool> underlined;  // from & prefixes
};

// With `prefix`, "&Play" becomes "Play" with the P underlined, "A && B" becomes "A & B" with no
// underline, and a lone & at the end is dropped.
Prefixed PrefixedOf(std::wstring_view text, bool prefix) {
  Prefixed line;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    bool under = false;
    if (prefix && c == L'&' && i + 1 < text.size()) {
      c = text[++i];
      under = c != L'&';
    } else if (prefix && c == L'&') {
      continue;
    }
    line.text.push_back(c);
    line.underlined.push_back(under);
  }
  return line;
}

std::vector<Prefixed> SplitLines(std::wstring_view text, UINT format) {
  const bool prefix = !(format & DT_NOPREFIX);
  std::vector<Prefixed> lines;
  if (format & DT_SINGLELINE) {
    std::wstring flat;
    // Each character is replaced by itself, so "\r\n" leaves two spaces.
    for (wchar_t c : text) flat.push_back(c == L'\r' || c == L'\n' ? L' ' : c);
    lines.push_back(PrefixedOf(flat, prefix));
    return lines;
  }
  size_t start = 0;
  // Runs one past the end to close the last line. Empty text therefore gives one empty line, and a
  // final "\n" adds an empty line that counts in the height.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == L'\n') {
      std::wstring_view part = text.substr(start, i - start);
      if (!part.empty() && part.back() == L'\r') part.remove_suffix(1);
      lines.push_back(PrefixedOf(part, prefix));
      start = i + 1;
    }
  }
  return lines;
}

// Cuts the line where it and a following "..." fit into `width`.
void Ellipsize(const TextFont& f, int64_t width, TextLine* line) {
  if (line->width <= width) return;
  TextLine dots = LayOut(f, L"...", nullptr);
  // With cells and dots 10 wide and a box of 50, room is 20: two cells stay and the line is 50
  // wide. In a box narrower than the dots room is 0, and the dots stand alone, wider than the box.
  const int64_t room = std::max<int64_t>(width - dots.width, 0);
  int64_t used = 0;
  size_t keep = 0;
  while (keep < line->cells.size() && used + line->cells[keep].advance <= room) used += line->cells[keep++].advance;
  line->cells.resize(keep);
  line->cells.insert(line->cells.end(), dots.cells.begin(), dots.cells.end());
  line->width = std::min<int64_t>(used + dots.width, kCoordLimit);
}

// Characters of scripts written without spaces: a line may break before
// and after each.
bool BreaksAnywhere(wchar_t c) {
  // The last range lies above 0xFFFF, so it can match only where wchar_t is wider than 16 bits.
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Breaks `line` into lines no wider than `width`: after spaces (which are
// dropped at the break), around characters of scripts without spaces, and
// inside a word only when it is wider than the box alone.
void WrapInto(const TextLine& line, int64_t width, std::vector<TextLine>* out) {
  const std::vector<TextCell>& cells = line.cells;
  size_t start = 0;
  // With cells 10 wide and a box of 50, "one two" first takes "one t", goes back to the break
  // after the space, and drops that space to give "one"; the next round gives "two".
  while (true) {
    int64_t used = 0;
    size_t end = start;     // cells [start, end) fit
    size_t lastBreak = 0;   // a break before this cell, 0 when none yet
    // The first cell is taken even when it is wider than the box; without that the loop would
    // never move on.
    while (end < cells.size() && (end == start || used + cells[end].advance <= width)) {
      used += cells[end].advance;
      ++end;
      if (end < cells.size() &&
          (cells[end - 1].c == L' ' || BreaksAnywhere(cells[end - 1].c) || BreaksAnywhere(cells[end].c)))
        lastBreak = end;
    }
    // When the rest of the line fits, `end` is already at its end and no earlier break is wanted.
    if (end < cells.size() && lastBreak > start) end = lastBreak;
    size_t shown = end;
    while (shown > start && cells[shown - 1].c == L' ') --shown;
    TextLine piece;
    piece.cells.assign(cells.begin() + static_cast<ptrdiff_t>(start), cells.begin() + static_cast<ptrdiff_t>(shown));
    for (const TextCell& c : piece.cells) piece.width = std::min<int64_t>(piece.width + c.advance, kCoordLimit);
    out->push_back(std::move(piece));
    while (end < cells.size() && cells[end].c == L' ') ++end;
    // Spaces at the very end were skipped above, so they don't start an empty line.
    if (end >= cells.size()) break;
    start = end;
  }
}

}  // namespace
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  // Unlike DrawTextW, this takes no negative count for "up to the zero".
  if (count < 0) return FALSE;
  TextFont f;
  if (!FontOfDc(dc, &f)) return FALSE;
  const TextLine line = LayOut(f, TextOf(text, count), nullptr);
  std::lock_guard<std::mutex> g(StateLock());
  // The lock was free during layout and the DC may be gone by now, so it is looked up again.
  Dc* d = D(dc);
  if (!d) return FALSE;
  DrawLine(*d, EffectiveClip(*d), f, x, y, line);
  return TRUE;
}

// Splits the text, lays out and wraps the lines, cuts them, then measures or paints. Only painting
// holds the lock.
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  if (!rect) return 0;
  TextFont f;
  if (!FontOfDc(dc, &f)) return 0;
  std::vector<TextLine> lines;
  // 64 bits, since the difference of two extreme coordinates can overflow an int.
  const int64_t boxWidth = int64_t{rect->right} - rect->left;
  const bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE);
  for (const Prefixed& p : SplitLines(TextOf(text, count), format)) {
    TextLine line = LayOut(f, p.text, &p.underlined);
    if (wrap && line.width > boxWidth)
      WrapInto(line, boxWidth, &lines);
    else
      lines.push_back(std::move(line));
  }
  const int64_t lineHeight = f.Height();
  // Each line that is too wide is cut, not just the last, and before `widest` is taken, so a
  // measured rectangle fits the cut lines.
  if (format & DT_END_ELLIPSIS)
    for (TextLine& l : lines) Ellipsize(f, boxWidth, &l);
  int64_t widest = 0;
  for (const TextLine& l : lines) widest = std::max(widest, l.width);
  const int64_t height = lineHeight * static_cast<int64_t>(lines.size());
  // Measuring paints nothing and moves only the right and bottom edges; left and top stay as the
  // caller set them.
  if (format & DT_CALCRECT) {
    rect->right = ClampCoord(rect->left + widest);
    rect->bottom = ClampCoord(rect->top + height);
    return static_cast<int>(std::min<int64_t>(height, kCoordLimit));
  }
  int64_t y = rect->top;
  if (format & DT_SINGLELINE) {
    const int64_t boxHeight = int64_t{rect->bottom} - rect->top;
    if (format & DT_VCENTER) y = rect->top + (boxHeight - lineHeight) / 2;
    if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
  }
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return 0;
  Region clip = EffectiveClip(*d);
  if (!(format & DT_NOCLIP)) clip = clip.Intersect(Region(ToSurface(*d, *rect)));
  for (const TextLine& l : lines) {
    int64_t x = rect->left;
    // A line wider than the box gets a negative offset and sticks out on both sides, where the
    // clip cuts it unless DT_NOCLIP is set.
    if (format & DT_CENTER) x = rect->left + (boxWidth - l.width) / 2;
    if (format & DT_RIGHT) x = rect->right - l.width;
    DrawLine(*d, clip, f, x, y, l);
    y += lineHeight;
    if (y > kCoordLimit) break;
  }
  // The height of all the lines, also when the clip or the coordinate limit kept some from being
  // painted.
  return static_cast<int>(std::min<int64_t>(height, kCoordLimit));
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  if (!size || count < 0) return FALSE;
  TextFont f;
  if (!FontOfDc(dc, &f)) return FALSE;
  // No prefix handling here: an & is measured as a character like the others.
  size->cx = static_cast<LONG>(LayOut(f, TextOf(text, count), nullptr).width);
  size->cy = f.Height();
  return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  if (!metrics) return FALSE;
  TextFont f;
  if (!FontOfDc(dc, &f)) return FALSE;
  *metrics = f.Metrics();
  return TRUE;
}
