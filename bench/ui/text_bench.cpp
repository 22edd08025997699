// Drawing a 40-character line of mixed Latin and Chinese text into a memory
// DC, with the system's fonts (glyphs cached after the first round) and
// with the built-in font for comparison; and measuring it.
#include <benchmark/benchmark.h>

#include "platform/ui/ui.h"
#include "platform/ui/uitest.h"

namespace {

// 40 characters: a status line with a channel name.
const wchar_t kLine[] = L"\u65B0\u95FB\u9891\u9053 Evening News - Playing 00:12:34 \u76F4\u64AD!";
constexpr int kLength = sizeof kLine / sizeof kLine[0] - 1;
static_assert(kLength == 40, "the line is 40 characters");

struct Target {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 400, 24);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  HFONT font;
  HGDIOBJ oldFont;
  Target() {
    LOGFONTW lf{};
    lf.lfHeight = -12;
    font = CreateFontIndirectW(&lf);
    oldFont = SelectObject(dc, font);
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
  }
  ~Target() {
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

void DrawLine(benchmark::State& state, bool systemFonts) {
  const bool previous = platform::ui::test::UseSystemFonts(systemFonts);
  Target t;
  RECT box{0, 0, 400, 24};
  for (auto _ : state)
    benchmark::DoNotOptimize(DrawTextW(t.dc, kLine, kLength, &box, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS));
  state.SetItemsProcessed(state.iterations() * kLength);
  platform::ui::test::UseSystemFonts(previous);
}

void BM_DrawSystemFont(benchmark::State& state) { DrawLine(state, true); }
void BM_DrawBuiltInFont(benchmark::State& state) { DrawLine(state, false); }

void BM_MeasureSystemFont(benchmark::State& state) {
  const bool previous = platform::ui::test::UseSystemFonts(true);
  Target t;
  SIZE size{};
  for (auto _ : state) benchmark::DoNotOptimize(GetTextExtentPoint32W(t.dc, kLine, kLength, &size));
  platform::ui::test::UseSystemFonts(previous);
}

BENCHMARK(BM_DrawSystemFont);
BENCHMARK(BM_DrawBuiltInFont);
BENCHMARK(BM_MeasureSystemFont);

}  // namespace
