/*
 * Checks the drawing calls by their results: the tests draw into small bitmaps or combine regions,
 * then read back colours, return values and measures. Canvas owns a memory DC with a white bitmap,
 * and its Row turns a line of pixels into text, so a failed comparison shows the picture. Pens,
 * fonts and bitmaps that a test selects are taken out of the DC before they are deleted. Expected
 * positions follow from rectangles that leave out their right and bottom edges and, for text, from
 * default font cells 6 pixels wide and 10 high.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/tests/canvas.h"
#include "platform/ui/tests/recorder.h"

namespace {

// A COLORREF holds red in its low byte, so this is 0x000000FF and kGdiBlue is 0x00FF0000.
constexpr COLORREF kGdiRed = RGB(255, 0, 0);
constexpr COLORREF kGdiGreen = RGB(0, 255, 0);
constexpr COLORREF kGdiBlue = RGB(0, 0, 255);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// Right and bottom edges are left out: the fill of {2, 2, 5, 4} covers columns 2 to 4 and rows 2
// to 3, so (4, 3) is red and (5, 3) still white.
TEST(Gdi, FillFrameAndRectangle) {
  Canvas c(10, 10);
  HBRUSH red = CreateSolidBrush(kGdiRed);
  RECT r{2, 2, 5, 4};
  EXPECT_EQ(FillRect(c.dc, &r, red), 1);
  EXPECT_EQ(c.At(2, 2), kGdiRed);
  EXPECT_EQ(c.At(4, 3), kGdiRed);
  EXPECT_EQ(c.At(5, 3), RGB(255, 255, 255));
  // The frame is one pixel thick on columns 0 to 3 and rows 5 to 8: row 5 is its full top edge,
  // row 6 only its two sides.
  RECT f{0, 5, 4, 9};
  FrameRect(c.dc, &f, red);
  EXPECT_EQ(c.Row(5, 5, kGdiRed), "####.");
  EXPECT_EQ(c.Row(6, 5, kGdiRed), "#..#.");
  HPEN bluePen = CreatePen(PS_SOLID, 1, kGdiBlue);
  HGDIOBJ oldPen = SelectObject(c.dc, bluePen);
  HGDIOBJ oldBrush = SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  // Covers columns 5 to 8 and rows 5 to 7: the pen draws the border, with (8, 7) as its last
  // corner, and the brush fills the inside.
  Rectangle(c.dc, 5, 5, 9, 8);
  EXPECT_EQ(c.At(5, 5), kGdiBlue);
  EXPECT_EQ(c.At(6, 6), RGB(0, 0, 0));
  EXPECT_EQ(c.At(8, 7), kGdiBlue);
  SelectObject(c.dc, oldPen);
  SelectObject(c.dc, oldBrush);
  DeleteObject(bluePen);
  DeleteObject(red);
}

// A fill sets exactly its span of each row, whatever its length and start,
// and nothing beside it.
TEST(Gdi, FillsSetExactlyTheirSpan) {
  constexpr int kWidth = 80;
  Canvas c(kWidth, 3);
  HBRUSH red = CreateSolidBrush(kGdiRed);
  HBRUSH green = CreateSolidBrush(kGdiGreen);
  const RECT all{0, 0, kWidth, 3};
  // Runs from an empty span up to one that reaches the right edge. For left 3 and width 5 the
  // wanted row is 3 dots, 5 hashes and 72 dots.
  for (int left : {0, 1, 3, 7}) {
    for (int width = 0; left + width <= kWidth; ++width) {
      // Repaints all three rows, so that red left by the previous, shorter span cannot hide a
      // missing pixel.
      FillRect(c.dc, &all, green);
      const RECT span{left, 1, left + width, 2};
      FillRect(c.dc, &span, red);
      const std::string want =
          std::string(left, '.') + std::string(width, '#') + std::string(kWidth - left - width, '.');
      ASSERT_EQ(c.Row(1, kWidth, kGdiRed), want) << left << "+" << width;
      // The rows above and below must stay wholly green, which shows a fill that spills out of its
      // row.
      ASSERT_EQ(c.Row(0, kWidth, kGdiGreen), std::string(kWidth, '#')) << left << "+" << width;
      ASSERT_EQ(c.Row(2, kWidth, kGdiGreen), std::string(kWidth, '#')) << left << "+" << width;
    }
  }
  DeleteObject(red);
  DeleteObject(green);
}

// LineTo draws up to its end point, leaves that pixel out and makes it the new current position.
// The first line sets columns 0 to 4; the second starts at (5, 0) and completes the row, but
// leaves (5, 5) white.
TEST(Gdi, LinesLeaveOutTheirEndPoint) {
  Canvas c(6, 6);
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 5, 0);
  LineTo(c.dc, 5, 5);
  EXPECT_EQ(c.Row(0, 6, 0), "######");  // the second line starts on the first one's end
  EXPECT_EQ(c.At(5, 1), RGB(0, 0, 0));
  EXPECT_EQ(c.At(5, 5), RGB(255, 255, 255));
  Canvas d(6, 6);
  MoveToEx(d.dc, 0, 0, nullptr);
  LineTo(d.dc, 4, 4);
  // Stops at 3 because (4, 4) is the end point of the diagonal.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.At(i, i), RGB(0, 0, 0)) << i;
}

// A bitmap can be selected into one DC at a time: the second SelectObject returns null, and
// DeleteObject fails until the first DC has its old bitmap back. Once deleted, the handle is no
// longer valid, so deleting it again fails.
TEST(Gdi, ABitmapLivesInOneDcAndIsNotDeletedWhileSelected) {
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(a, 4, 4);
  HGDIOBJ oldA = SelectObject(a, bm);
  EXPECT_NE(oldA, nullptr);
  EXPECT_EQ(SelectObject(b, bm), nullptr);
  EXPECT_FALSE(DeleteObject(bm));
  SelectObject(a, oldA);
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_FALSE(DeleteObject(bm));
  // Deleting a stock object reports success but does nothing; the next line finds it still there.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // kept
  EXPECT_NE(GetObjectType(GetStockObject(WHITE_BRUSH)), 0u);
  DeleteDC(a);
  DeleteDC(b);
}

TEST(Gdi, BitmapsAreBounded) {
  // One pixel over the side limit of 16384. The next case has allowed sides, but its 256 Mi pixels
  // exceed the total.
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 16385, 1), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 16384, 16384), nullptr);  // over 64 Mi pixels
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, -1, 4), nullptr);
  EXPECT_EQ(CreateBitmap(4, 4, 1, 24, nullptr), nullptr);
  // A size of 0 x 0 is not an error: it yields a bitmap one pixel wide.
  HBITMAP one = CreateCompatibleBitmap(nullptr, 0, 0);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(one, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  DeleteObject(one);
}

TEST(Gdi, BlitsCopyAndLeaveOutTheKeyColour) {
  // Source 3x1: red, magenta, blue (bytes blue, green, red, alpha).
  const uint8_t bits[] = {0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 255};
  // The bytes come blue first while a surface holds red first, so creation has to swap them; the
  // red and blue checks below would fail otherwise.
  HBITMAP src = CreateBitmap(3, 1, 1, 32, bits);
  HDC s = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(s, src);
  Canvas c(5, 2);
  ASSERT_TRUE(BitBlt(c.dc, 1, 0, 3, 1, s, 0, 0, SRCCOPY));
  EXPECT_EQ(c.At(1, 0), kGdiRed);
  EXPECT_EQ(c.At(2, 0), kMagenta);
  EXPECT_EQ(c.At(3, 0), kGdiBlue);
  ASSERT_TRUE(TransparentBlt(c.dc, 1, 1, 3, 1, s, 0, 0, 3, 1, kMagenta));
  EXPECT_EQ(c.At(1, 1), kGdiRed);
  EXPECT_EQ(c.At(2, 1), RGB(255, 255, 255));
  EXPECT_EQ(c.At(3, 1), kGdiBlue);
  // Source and target widths differ, 3 against 2, and a blit that would have to stretch is
  // refused.
  EXPECT_FALSE(TransparentBlt(c.dc, 0, 0, 2, 1, s, 0, 0, 3, 1, kMagenta));
  // Reading past the source leaves the target as it was.
  BitBlt(c.dc, 0, 0, 5, 1, s, 2, 0, SRCCOPY);
  // Only source column 2 exists for this copy, so target column 0 turns blue and column 1 keeps
  // the red of the first blit.
  EXPECT_EQ(c.At(0, 0), kGdiBlue);
  EXPECT_EQ(c.At(1, 0), kGdiRed);
  SelectObject(s, old);
  DeleteDC(s);
  DeleteObject(src);
}

// The source, columns 0 to 2, overlaps the target, columns 1 to 3. Copying left to right in place
// would overwrite column 1 before it is read and spread red over the whole row.
TEST(Gdi, OverlappingBlitsInOneSurface) {
  Canvas c(4, 1);
  SetPixel(c.dc, 0, 0, kGdiRed);
  SetPixel(c.dc, 1, 0, kGdiGreen);
  SetPixel(c.dc, 2, 0, kGdiBlue);
  BitBlt(c.dc, 1, 0, 3, 1, c.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(c.At(1, 0), kGdiRed);
  EXPECT_EQ(c.At(2, 0), kGdiGreen);
  EXPECT_EQ(c.At(3, 0), kGdiBlue);
}

struct Combination {
  int mode;
  const char* row;  // row 0 of the 8-wide result: a = [1,5), b = [3,7)
};

// On row 0 the regions share columns 3 and 4: AND keeps those, XOR keeps 1, 2, 5 and 6, and DIFF
// keeps 1 and 2, the part of a outside b.
TEST(Gdi, RegionCombinations) {
  const Combination table[] = {
      {RGN_AND, "...##..."}, {RGN_OR, ".######."}, {RGN_XOR, ".##..##."}, {RGN_DIFF, ".##....."}};
  for (const Combination& t : table) {
    HRGN a = CreateRectRgn(1, 0, 5, 2);
    HRGN b = CreateRectRgn(3, 0, 7, 1);
    HRGN out = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(CombineRgn(out, a, b, t.mode), RGN_ERROR);
    std::string row;
    for (int x = 0; x < 8; ++x) row.push_back(PtInRegion(out, x, 0) ? '#' : '.');
    EXPECT_EQ(row, t.row) << t.mode;
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(out);
  }
  HRGN a = CreateRectRgn(1, 0, 5, 2);
  HRGN b = CreateRectRgn(3, 0, 7, 1);
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  // Region a is two rows high and b only one, so the union is L-shaped and cannot be a single
  // rectangle. Its box still spans both: columns 1 to 6, rows 0 to 1.
  EXPECT_EQ(CombineRgn(out, a, b, RGN_OR), COMPLEXREGION);
  RECT box{};
  EXPECT_EQ(GetRgnBox(out, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.right, 7);
  EXPECT_EQ(box.bottom, 2);
  EXPECT_EQ(OffsetRgn(out, 10, 10), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(out, 11, 11));
  // Inside the moved bounding box but outside the region: row 11 holds only columns 11 to 14.
  EXPECT_FALSE(PtInRegion(out, 16, 11));
  EXPECT_EQ(CombineRgn(out, a, a, RGN_DIFF), NULLREGION);
  HRGN same = CreateRectRgn(1, 0, 5, 2);
  EXPECT_TRUE(EqualRgn(a, same));
  // RGN_OR needs two sources, so a null second one is an error.
  EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_OR), RGN_ERROR);
}

TEST(Gdi, ClipRegionsLimitDrawing) {
  Canvas c(8, 1);
  HRGN clip = CreateRectRgn(0, 0, 8, 1);
  HRGN hole = CreateRectRgn(2, 0, 5, 1);
  // The target may also be a source. What remains is columns 0, 1 and 5 to 7.
  CombineRgn(clip, clip, hole, RGN_DIFF);
  SelectClipRgn(c.dc, clip);
  HBRUSH red = CreateSolidBrush(kGdiRed);
  RECT all{0, 0, 8, 1};
  FillRect(c.dc, &all, red);
  EXPECT_EQ(c.Row(0, 8, kGdiRed), "##...###");
  RECT box{};
  GetClipBox(c.dc, &box);
  EXPECT_EQ(box.right, 8);
  SelectClipRgn(c.dc, nullptr);
  // The DC keeps its own copy: the region may change or go.
  DeleteObject(clip);
  // With the earlier clip removed, this leaves column 3 alone, so the green fill of the whole row
  // changes one pixel.
  IntersectClipRect(c.dc, 3, 0, 4, 1);
  HBRUSH green = CreateSolidBrush(kGdiGreen);
  FillRect(c.dc, &all, green);
  EXPECT_EQ(c.Row(0, 8, kGdiGreen), "...#....");
  DeleteObject(red);
  DeleteObject(green);
  DeleteObject(hole);
}

TEST(Gdi, TextMetricsAndExtents) {
  Canvas c(10, 10);
  TEXTMETRICW tm{};
  ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
  EXPECT_EQ(tm.tmHeight, 10);
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
  SIZE sz{};
  ASSERT_TRUE(GetTextExtentPoint32W(c.dc, L"Playing", 7, &sz));
  // Cells have one width, so the extent is simply the character count times the average width.
  EXPECT_EQ(sz.cx, 7 * tm.tmAveCharWidth);
  EXPECT_EQ(sz.cy, tm.tmHeight);
  LOGFONTW lf{};
  // A negative height asks for a character height of 20; GetObjectW must later give the value back
  // with its sign.
  lf.lfHeight = -20;
  lf.lfWeight = FW_BOLD;
  lf.lfUnderline = 1;
  HFONT big = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(c.dc, big);
  GetTextMetricsW(c.dc, &tm);
  EXPECT_EQ(tm.tmHeight, 20);
  EXPECT_EQ(tm.tmUnderlined, 1);
  LOGFONTW back{};
  EXPECT_EQ(GetObjectW(big, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_EQ(back.lfHeight, -20);
  SelectObject(c.dc, old);
  DeleteObject(big);
}

TEST(Gdi, TextIsDrawnInTheTextColourOverAnOptionalBackground) {
  Canvas c(20, 10);
  SetTextColor(c.dc, kGdiRed);
  SetBkMode(c.dc, TRANSPARENT);
  TextOutW(c.dc, 0, 0, L"I", 1);
  // "I" is a vertical bar in the middle column with serifs.
  EXPECT_EQ(c.At(2, 4), kGdiRed);
  EXPECT_EQ(c.At(0, 4), RGB(255, 255, 255));
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, kGdiBlue);
  // An opaque blank still paints its cell, columns 6 to 11, in the background colour; column 12
  // lies just past it.
  TextOutW(c.dc, 6, 0, L" ", 1);
  EXPECT_EQ(c.At(8, 4), kGdiBlue);
  EXPECT_EQ(c.At(12, 4), RGB(255, 255, 255));
}

TEST(Gdi, DrawTextMeasuresAlignsAndEllipsizes) {
  Canvas c(60, 20);
  RECT calc{0, 0, 0, 0};
  // DT_CALCRECT only measures: it returns the line height, 10, and widens the rectangle to 7
  // characters of 6 pixels, 42.
  EXPECT_EQ(DrawTextW(c.dc, L"Stopped", -1, &calc, DT_CALCRECT | DT_SINGLELINE), 10);
  EXPECT_EQ(calc.right, 42);
  // Prefix characters are not counted; && is one ampersand.
  RECT pre{0, 0, 0, 0};
  DrawTextW(c.dc, L"&Play && go", -1, &pre, DT_CALCRECT | DT_SINGLELINE);
  // Counted as "Play & go", 9 characters or 54 pixels.
  EXPECT_EQ(pre.right, 9 * 6);
  RECT raw{0, 0, 0, 0};
  DrawTextW(c.dc, L"&Play", -1, &raw, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(raw.right, 5 * 6);
  // Too long a text is cut with "..." so it fits: 30 px holds 5 cells.
  SetTextColor(c.dc, kGdiRed);
  SetBkMode(c.dc, TRANSPARENT);
  RECT box{0, 0, 30, 10};
  DrawTextW(c.dc, L"News Noon - Playing", -1, &box, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  bool inkPast30 = false;
  for (int x = 30; x < 60; ++x)
    for (int y = 0; y < 10; ++y) inkPast30 |= c.At(x, y) == kGdiRed;
  EXPECT_FALSE(inkPast30);
  // The dots: the last three cells show a single dot low in the cell.
  EXPECT_EQ(c.At(12 + 1, 6), kGdiRed);
  EXPECT_EQ(c.At(24 + 1, 6), kGdiRed);
  // Centred text.
  Canvas d(30, 10);
  SetTextColor(d.dc, kGdiRed);
  SetBkMode(d.dc, TRANSPARENT);
  RECT r{0, 0, 30, 10};
  DrawTextW(d.dc, L"I", 1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  // The 6 pixel cell centred in 30 starts at (30 - 6) / 2 = 12, and the bar is its column 2.
  EXPECT_EQ(d.At(12 + 2, 4), kGdiRed);
}

}  // namespace
