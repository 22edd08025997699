// Text with the built-in bitmap font.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/draw.h"
#include "platform/ui/wingdi.h"

namespace platform {
namespace ui {
namespace {

// Texts are read up to 1 Mi characters.
constexpr size_t kMaxTextLength = size_t{1} << 20;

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

FontStyle FontOf(const Dc& d) {
  GdiObject* o = G(d.font);
  return (o && o->kind == GdiKind::Font && !o->stock) ? o->font : FontStyle{};
}

struct Line {
  std::wstring text;
  std::vector<bool> underlined;  // from & prefixes
};

// Draws `line` with its cell's top-left at (x, y) (lock held).
void DrawLine(Dc& d, const Region& clip, const FontStyle& f, int64_t x, int64_t y, const Line& line) {
  const int32_t width = TextWidth(f, line.text);
  if (d.bkMode == OPAQUE)
    FillLogical(d, clip,
                RECT{ClampCoord(x), ClampCoord(y), ClampCoord(x + width), ClampCoord(y + LineHeight(f))},
                PixelOf(d.bk));
  const uint32_t ink = PixelOf(d.text);
  int64_t cx = x;
  for (size_t i = 0; i < line.text.size(); ++i) {
    const wchar_t c = line.text[i];
    const bool under = f.underline || (i < line.underlined.size() && line.underlined[i]);
    if (cx > kCoordLimit) break;
    ForEachInk(f, c, static_cast<int32_t>(cx), static_cast<int32_t>(y), under,
               [&](int64_t px, int64_t py) { PlotLogical(d, clip, px, py, ink); });
    cx += CharWidth(f, c);
  }
}

Line Prefixed(std::wstring_view text, bool prefix) {
  Line line;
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

std::vector<Line> SplitLines(std::wstring_view text, UINT format) {
  const bool prefix = !(format & DT_NOPREFIX);
  std::vector<Line> lines;
  if (format & DT_SINGLELINE) {
    std::wstring flat;
    for (wchar_t c : text) flat.push_back(c == L'\r' || c == L'\n' ? L' ' : c);
    lines.push_back(Prefixed(flat, prefix));
    return lines;
  }
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == L'\n') {
      std::wstring_view part = text.substr(start, i - start);
      if (!part.empty() && part.back() == L'\r') part.remove_suffix(1);
      lines.push_back(Prefixed(part, prefix));
      start = i + 1;
    }
  }
  return lines;
}

// Cuts the line and ends it with "..." so that it fits into `width`.
void Ellipsize(const FontStyle& f, int64_t width, Line* line) {
  if (TextWidth(f, line->text) <= width) return;
  const int64_t dots = TextWidth(f, L"...");
  const int64_t per = CharWidth(f, L'x');
  const int64_t room = width > dots ? width - dots : 0;
  const size_t keep = std::min(line->text.size(), static_cast<size_t>(room / per));
  line->text.resize(keep);
  line->underlined.resize(keep);
  line->text += L"...";
  line->underlined.insert(line->underlined.end(), 3, false);
}

}  // namespace
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  if (count < 0) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return FALSE;
  Line line;
  line.text = std::wstring(TextOf(text, count));
  DrawLine(*d, EffectiveClip(*d), FontOf(*d), x, y, line);
  return TRUE;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  if (!rect) return 0;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return 0;
  const FontStyle f = FontOf(*d);
  std::vector<Line> lines = SplitLines(TextOf(text, count), format);
  const int64_t boxWidth = int64_t{rect->right} - rect->left;
  const int64_t lineHeight = LineHeight(f);
  if (format & DT_END_ELLIPSIS)
    for (Line& l : lines) Ellipsize(f, boxWidth, &l);
  int64_t widest = 0;
  for (const Line& l : lines) widest = std::max<int64_t>(widest, TextWidth(f, l.text));
  const int64_t height = lineHeight * static_cast<int64_t>(lines.size());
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
  Region clip = EffectiveClip(*d);
  if (!(format & DT_NOCLIP)) clip = clip.Intersect(Region(ToSurface(*d, *rect)));
  for (const Line& l : lines) {
    const int64_t w = TextWidth(f, l.text);
    int64_t x = rect->left;
    if (format & DT_CENTER) x = rect->left + (boxWidth - w) / 2;
    if (format & DT_RIGHT) x = rect->right - w;
    DrawLine(*d, clip, f, x, y, l);
    y += lineHeight;
    if (y > kCoordLimit) break;
  }
  return static_cast<int>(std::min<int64_t>(height, kCoordLimit));
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  if (!size || count < 0) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return FALSE;
  const FontStyle f = FontOf(*d);
  size->cx = TextWidth(f, TextOf(text, count));
  size->cy = LineHeight(f);
  return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  if (!metrics) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return FALSE;
  *metrics = MetricsOf(FontOf(*d));
  return TRUE;
}
