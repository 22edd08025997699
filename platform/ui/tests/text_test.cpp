// Text with the system's fonts: CJK and mixed text, metrics, ellipsis,
// underline, clipping, anti-aliasing, threads, and the fall-back to the
// built-in font.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/tests/canvas.h"
#include "platform/ui/uitest.h"

namespace uit = platform::ui::test;

// The sanitizer build: fontconfig keeps a little of what it read from its
// configuration files until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

const wchar_t kNews[] = L"\u65B0\u95FB\u9891\u9053";  // 新闻频道

// Whether fontconfig finds a face with all of `chars` (a language given
// as a hint).
bool HaveFaceWith(const char* lang, const wchar_t* chars) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return false;
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  if (*lang) FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(lang));
  FcConfigSubstitute(config, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult r;
  FcFontSet* set = FcFontSort(config, p, FcTrue, nullptr, &r);
  bool found = false;
  for (int i = 0; set && i < set->nfont && !found; ++i) {
    FcCharSet* cs = nullptr;
    if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch) continue;
    found = true;
    for (const wchar_t* c = chars; *c; ++c) found = found && FcCharSetHasChar(cs, static_cast<FcChar32>(*c));
  }
  if (set) FcFontSetDestroy(set);
  FcPatternDestroy(p);
  FcConfigDestroy(config);
  return found;
}

bool HaveCjkFace() {
  static const bool have = HaveFaceWith("zh-cn", kNews);
  return have;
}

bool HaveLatinFace() {
  static const bool have = HaveFaceWith("", L"AgW.");
  return have;
}

// The ink of a canvas: 1 where the pixel is not the background.
using Mask = std::vector<std::vector<int>>;
Mask InkOf(const Canvas& c, int w, int h, COLORREF background = kWhite) {
  Mask m(h, std::vector<int>(w, 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m[y][x] = c.At(x, y) != background;
  return m;
}

// The ink of columns [x0, x1) as one string.
std::string Columns(const Mask& m, int x0, int x1) {
  std::string s;
  for (const auto& row : m)
    for (int x = x0; x < x1; ++x) s.push_back(row[x] ? '#' : '.');
  return s;
}

bool AnyInk(const Mask& m, int x0, int x1, int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (m[y][x]) return true;
  return false;
}

int Width(HDC dc, const wchar_t* text, int n) {
  SIZE sz{};
  EXPECT_TRUE(GetTextExtentPoint32W(dc, text, n, &sz));
  return sz.cx;
}

// Text in system fonts for the test's length; the previous choice after.
class SystemText : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = uit::UseSystemFonts(true);
    if (!HaveLatinFace()) GTEST_SKIP() << "no font installed";
  }
  void TearDown() override { uit::UseSystemFonts(m_previous); }

  // A font selected into `dc` until the fixture's end.
  void Select(HDC dc, const LOGFONTW& lf) {
    HFONT f = CreateFontIndirectW(&lf);
    m_fonts.push_back({dc, f, SelectObject(dc, f)});
  }
  void Unselect() {
    for (auto it = m_fonts.rbegin(); it != m_fonts.rend(); ++it) {
      SelectObject(it->dc, it->old);
      DeleteObject(it->font);
    }
    m_fonts.clear();
  }
  ~SystemText() override { Unselect(); }

 private:
  struct Selected {
    HDC dc;
    HFONT font;
    HGDIOBJ old;
  };
  bool m_previous = false;
  std::vector<Selected> m_fonts;
};

LOGFONTW Font(LONG height, LONG weight = FW_NORMAL, const wchar_t* face = L"") {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return lf;
}

TEST(Text, HeadlessTextUsesTheBuiltInFontUnlessAsked) {
  Canvas c(10, 10);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
  EXPECT_EQ(tm.tmHeight, 10);
  const bool previous = uit::UseSystemFonts(true);
  EXPECT_FALSE(previous);
  EXPECT_TRUE(uit::UseSystemFonts(previous));
  ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
  EXPECT_EQ(tm.tmHeight, 10);
}

TEST_F(SystemText, ChineseTextDrawsItsOwnGlyphsNotBoxes) {
  if (!HaveCjkFace()) GTEST_SKIP() << "no font with Chinese characters";
  constexpr int kW = 160, kH = 40;
  Canvas builtin(kW, kH);
  SetBkMode(builtin.dc, TRANSPARENT);
  uit::UseSystemFonts(false);
  TextOutW(builtin.dc, 2, 2, kNews, 4);
  uit::UseSystemFonts(true);
  Canvas real(kW, kH);
  SetBkMode(real.dc, TRANSPARENT);
  Select(real.dc, Font(-16, FW_NORMAL, L"\u5B8B\u4F53"));
  ASSERT_TRUE(TextOutW(real.dc, 2, 2, kNews, 4));
  const Mask ink = InkOf(real, kW, kH);
  EXPECT_NE(ink, InkOf(builtin, kW, kH));
  // Every character has ink in its own cell, and no two cells look alike
  // (a missing-glyph box would be the same four times).
  std::vector<std::string> cells;
  for (int i = 0; i < 4; ++i) {
    const int x0 = 2 + Width(real.dc, kNews, i), x1 = 2 + Width(real.dc, kNews, i + 1);
    ASSERT_LT(x0, x1);
    EXPECT_TRUE(AnyInk(ink, x0, x1, 0, kH)) << "character " << i;
    cells.push_back(Columns(ink, x0, x0 + 12));
  }
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(cells[i], cells[j]) << i << " and " << j;
}

TEST_F(SystemText, MixedLatinAndChineseDrawsBothParts) {
  if (!HaveCjkFace()) GTEST_SKIP() << "no font with Chinese characters";
  constexpr int kW = 160, kH = 30;
  const wchar_t text[] = L"News \u65B0\u95FB";
  Canvas mixed(kW, kH), latin(kW, kH);
  for (Canvas* c : {&mixed, &latin}) {
    SetBkMode(c->dc, TRANSPARENT);
    Select(c->dc, Font(-14));
  }
  TextOutW(mixed.dc, 0, 0, text, 7);
  TextOutW(latin.dc, 0, 0, L"News", 4);
  const Mask a = InkOf(mixed, kW, kH), b = InkOf(latin, kW, kH);
  const int latinEnd = Width(mixed.dc, text, 5), end = Width(mixed.dc, text, 7);
  // The Latin part is what "News" alone draws; the Chinese part has two
  // different glyphs after it.
  EXPECT_EQ(Columns(a, 0, latinEnd), Columns(b, 0, latinEnd));
  EXPECT_TRUE(AnyInk(b, 0, latinEnd, 0, kH));
  const int mid = Width(mixed.dc, text, 6);
  EXPECT_TRUE(AnyInk(a, latinEnd, mid, 0, kH));
  EXPECT_TRUE(AnyInk(a, mid, end, 0, kH));
  EXPECT_NE(Columns(a, latinEnd, latinEnd + 10), Columns(a, mid, mid + 10));
  EXPECT_FALSE(AnyInk(a, end + 2, kW, 0, kH));
}

TEST_F(SystemText, MetricsFollowHeightWeightAndStyle) {
  struct Case {
    LONG height;
    LONG weight;
    BYTE italic;
    BYTE underline;
  };
  const Case cases[] = {{-10, FW_NORMAL, 0, 0}, {-16, FW_NORMAL, 0, 1}, {-16, FW_BOLD, 1, 0}, {-28, FW_BOLD, 0, 0}};
  Canvas c(10, 10);
  LONG lastHeight = 0, lastWidth = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.height << " " << k.weight);
    LOGFONTW lf = Font(k.height, k.weight);
    lf.lfItalic = k.italic;
    lf.lfUnderline = k.underline;
    Select(c.dc, lf);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    EXPECT_GE(tm.tmHeight, -k.height);
    EXPECT_LE(tm.tmHeight, -k.height * 3 / 2 + 1);
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight + k.height);
    EXPECT_EQ(tm.tmWeight, k.weight);
    EXPECT_EQ(tm.tmItalic, k.italic);
    EXPECT_EQ(tm.tmUnderlined, k.underline);
    EXPECT_GT(tm.tmAveCharWidth, 0);
    EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
    SIZE sz{};
    ASSERT_TRUE(GetTextExtentPoint32W(c.dc, L"Channel 7", 9, &sz));
    EXPECT_EQ(sz.cy, tm.tmHeight);
    EXPECT_GE(tm.tmHeight, lastHeight);
    EXPECT_GT(sz.cx, lastWidth);  // larger, or bolder at the same size
    lastHeight = tm.tmHeight;
    lastWidth = sz.cx;
    // Widths add up character by character; narrow letters are narrower.
    EXPECT_EQ(Width(c.dc, L"Chan", 4) + Width(c.dc, L"nel 7", 5), sz.cx);
    EXPECT_LT(Width(c.dc, L"iiii", 4), Width(c.dc, L"MMMM", 4));
  }
  // A positive height is the cell height; zero is a small default.
  Select(c.dc, Font(20));
  TEXTMETRICW tm{};
  GetTextMetricsW(c.dc, &tm);
  EXPECT_NEAR(tm.tmHeight, 20, 1);
  Select(c.dc, Font(0));
  GetTextMetricsW(c.dc, &tm);
  EXPECT_GE(tm.tmHeight, 12);
  EXPECT_LE(tm.tmHeight, 16);
}

TEST_F(SystemText, EllipsisCutsByRealWidthsToFitTheBox) {
  constexpr int kW = 200, kH = 20;
  Canvas c(kW, kH);
  SetBkMode(c.dc, TRANSPARENT);
  SetTextColor(c.dc, kRed);
  Select(c.dc, Font(-12));
  const wchar_t* text = L"Evening News \u65B0\u95FB - Playing 00:12:34";
  for (int box : {30, 61, 97}) {
    SCOPED_TRACE(box);
    RECT all{0, 0, kW, kH};
    FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT calc{0, 0, box, kH};
    DrawTextW(c.dc, text, -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    EXPECT_LE(calc.right, box);
    // The cut leaves less room unused than one wide character and the dots.
    EXPECT_GT(calc.right, box - Width(c.dc, L"W...", 4));
    // Drawn without clipping to the box, still nothing passes its edge.
    RECT r{0, 0, box, kH};
    DrawTextW(c.dc, text, -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX | DT_NOCLIP);
    const Mask ink = InkOf(c, kW, kH);
    EXPECT_TRUE(AnyInk(ink, 0, box, 0, kH));
    EXPECT_FALSE(AnyInk(ink, calc.right + 1, kW, 0, kH));
  }
  // A text that fits is left whole.
  RECT calc{0, 0, kW, kH};
  DrawTextW(c.dc, L"News", -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_END_ELLIPSIS);
  EXPECT_EQ(calc.right, Width(c.dc, L"News", 4));
}

TEST(Text, WordBreakWrapsAtSpacesAndBetweenChineseCharacters) {
  // The built-in font: six pixels a character, ten a line; 40 px hold six.
  struct Case {
    const wchar_t* text;
    int lines;
    LONG widest;
  };
  const Case cases[] = {
      {L"News at noon today", 4, 30},        // News / at / noon / today
      {L"Play  now", 2, 24},                 // spaces at the break are dropped
      {L"Stravinsky", 2, 36},                // a word wider than the box breaks inside
      {L"\u65B0\u95FB\u9891\u9053\u65B0\u95FB\u9891\u9053", 2, 36},  // anywhere
      {L"ab\ncd", 2, 12},                    // line ends still count
      {L"", 1, 0},
  };
  Canvas c(10, 10);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(std::wcslen(k.text)) << " characters");
    RECT r{0, 0, 40, 0};
    EXPECT_EQ(DrawTextW(c.dc, k.text, -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX), 10 * k.lines);
    EXPECT_EQ(r.bottom, 10 * k.lines);
    EXPECT_EQ(r.right, k.widest);
  }
  // Without DT_WORDBREAK, or on a single line, nothing wraps.
  RECT r{0, 0, 40, 0};
  DrawTextW(c.dc, L"News at noon today", -1, &r, DT_CALCRECT);
  EXPECT_EQ(r.right, 18 * 6);
  r = RECT{0, 0, 40, 0};
  DrawTextW(c.dc, L"News at noon today", -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_SINGLELINE);
  EXPECT_EQ(r.bottom, 10);
}

TEST_F(SystemText, WrappedTextStaysInsideTheBox) {
  constexpr int kW = 200, kH = 120, kBox = 90;
  Canvas c(kW, kH);
  SetBkMode(c.dc, TRANSPARENT);
  Select(c.dc, Font(-13));
  const wchar_t* text = L"The channel \u65B0\u95FB\u9891\u9053 cannot be played right now; try again later";
  RECT calc{0, 0, kBox, 0};
  const int height = DrawTextW(c.dc, text, -1, &calc, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  TEXTMETRICW tm{};
  GetTextMetricsW(c.dc, &tm);
  EXPECT_LE(calc.right, kBox);
  EXPECT_GE(height, 3 * tm.tmHeight);
  EXPECT_EQ(height % tm.tmHeight, 0);
  ASSERT_LE(height, kH);
  RECT r{0, 0, kBox, kH};
  DrawTextW(c.dc, text, -1, &r, DT_WORDBREAK | DT_NOPREFIX | DT_NOCLIP);
  const Mask ink = InkOf(c, kW, kH);
  EXPECT_FALSE(AnyInk(ink, kBox, kW, 0, kH));
  EXPECT_TRUE(AnyInk(ink, 0, kBox, height - tm.tmHeight, height));
  EXPECT_FALSE(AnyInk(ink, 0, kW, height + 2, kH));
}

// The rows at or below the baseline that are inked across [x0, x1).
int FullRowsBelow(const Mask& m, int baseline, int x0, int x1) {
  int rows = 0;
  for (size_t y = baseline; y < m.size(); ++y) {
    bool full = true;
    for (int x = x0; x < x1; ++x) full = full && m[y][x];
    rows += full;
  }
  return rows;
}

TEST_F(SystemText, UnderlineAndPrefixDrawALine) {
  constexpr int kW = 120, kH = 30;
  Canvas plain(kW, kH), under(kW, kH), prefix(kW, kH);
  LOGFONTW lf = Font(-16);
  for (Canvas* c : {&plain, &prefix}) Select(c->dc, lf);
  lf.lfUnderline = 1;
  Select(under.dc, lf);
  TEXTMETRICW tm{};
  GetTextMetricsW(plain.dc, &tm);
  for (Canvas* c : {&plain, &under, &prefix}) SetBkMode(c->dc, TRANSPARENT);
  TextOutW(plain.dc, 0, 0, L"Pop", 3);
  TextOutW(under.dc, 0, 0, L"Pop", 3);
  RECT r{0, 0, kW, kH};
  DrawTextW(prefix.dc, L"&Pop", -1, &r, DT_SINGLELINE);
  const int w = Width(plain.dc, L"Pop", 3), wp = Width(plain.dc, L"P", 1);
  EXPECT_EQ(FullRowsBelow(InkOf(plain, kW, kH), tm.tmAscent, 0, w), 0);
  EXPECT_GE(FullRowsBelow(InkOf(under, kW, kH), tm.tmAscent, 0, w), 1);
  // The prefixed character alone is underlined.
  const Mask p = InkOf(prefix, kW, kH);
  EXPECT_GE(FullRowsBelow(p, tm.tmAscent, 0, wp), 1);
  EXPECT_EQ(FullRowsBelow(p, tm.tmAscent, wp, w), 0);
}

TEST_F(SystemText, DrawingKeepsToTheClipAndBlendsTheTextColour) {
  constexpr int kW = 120, kH = 24;
  Canvas c(kW, kH);
  Select(c.dc, Font(-18, FW_BOLD));
  SetTextColor(c.dc, kRed);
  SetBkColor(c.dc, kBlue);
  SetBkMode(c.dc, OPAQUE);
  IntersectClipRect(c.dc, 10, 0, 40, kH);
  const wchar_t* text = L"Wow \u65B0";
  TextOutW(c.dc, 0, 0, text, 5);
  TEXTMETRICW tm{};
  GetTextMetricsW(c.dc, &tm);
  const int w = Width(c.dc, text, 5);
  ASSERT_GT(w, 40);
  SelectClipRgn(c.dc, nullptr);  // to read every pixel back
  int exact = 0, blended = 0, background = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const COLORREF px = c.At(x, y);
      if (x < 10 || x >= 40) {
        EXPECT_EQ(px, kWhite) << x << "," << y;
        continue;
      }
      if (y >= tm.tmHeight) continue;
      exact += px == kRed;
      background += px == kBlue;
      // Partly covered pixels lie between the text and background colours.
      if (px != kRed && px != kBlue) {
        ++blended;
        EXPECT_EQ(GetGValue(px), 0);
        EXPECT_EQ(GetRValue(px) + GetBValue(px), 255) << x << "," << y;
      }
    }
  }
  EXPECT_GT(exact, 0);
  EXPECT_GT(background, 0);
  EXPECT_GT(blended, 0);
}

TEST_F(SystemText, ThreadsDrawTheSameTextAlike) {
  constexpr int kThreads = 4, kW = 160, kH = 20;
  const wchar_t* text = L"Station \u65B0\u95FB\u9891\u9053 12:00 \u00E9\u00DF";
  std::vector<Mask> masks(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Canvas c(kW, kH);
      LOGFONTW lf = Font(-13);
      HFONT f = CreateFontIndirectW(&lf);
      HGDIOBJ old = SelectObject(c.dc, f);
      for (int round = 0; round < 20; ++round) TextOutW(c.dc, 0, 0, text, static_cast<int>(std::wcslen(text)));
      masks[t] = InkOf(c, kW, kH);
      SelectObject(c.dc, old);
      DeleteObject(f);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(masks[t], masks[0]) << t;
}

// With no font at all (fontconfig given a configuration without font
// folders) text falls back to the built-in font. Fonts are looked up once a
// process, so this runs in a fresh one.
[[noreturn]] void DrawWithoutFonts() {
  const std::string path = "/tmp/zep-nofonts-" + std::to_string(getpid()) + ".conf";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", f);
    std::fclose(f);
  }
  setenv("FONTCONFIG_FILE", path.c_str(), 1);
  uit::UseSystemFonts(true);
  Canvas c(60, 12);
  TEXTMETRICW tm{};
  GetTextMetricsW(c.dc, &tm);
  std::remove(path.c_str());
  SetBkMode(c.dc, TRANSPARENT);
  TextOutW(c.dc, 0, 0, L"I", 1);
  std::exit(tm.tmHeight == 10 && c.At(2, 4) == kBlack ? 0 : 1);
}

TEST(TextWithoutFonts, FallsBackToTheBuiltInFont) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DrawWithoutFonts(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
