/*
 * Checks the picture holder with bitmaps from the test module. The three-slice tests draw the
 * whole picture unscaled on a reference canvas and compare pixels with it, column by column.
 */
#include "zeptractrl/uikit/picture.h"

#include <gtest/gtest.h>

#include "platform/ui/resource.h"
#include "platform/ui/tests/canvas.h"

namespace {

HINSTANCE Self() { return platform::ui::ThisModuleInstance(); }

TEST(Picture, LoadsFreesAndKnowsItsSize) {
  CPicture p;
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.GetSize().cx, 0);
  ASSERT_TRUE(p.Load(Self(), 230));
  EXPECT_FALSE(p.IsEmpty());
  EXPECT_EQ(p.GetSize().cx, 213);
  EXPECT_EQ(p.GetSize().cy, 32);
  // The failed load also drops picture 230, since Load frees before it loads.
  EXPECT_FALSE(p.Load(Self(), 231));
  EXPECT_TRUE(p.IsEmpty());
  Canvas c(4, 4);
  p.Draw(c.dc, 0, 0, 4, 4, 0, 0);  // nothing to draw, no harm
  p.Free();
}

// The source column a three-slice of (140, 53, 20) over `width` shows at x.
int SourceColumn(int x, int width) {
  // The right cap is tested first because it is drawn last. Its source begins at 140 + 53 = 193;
  // for width 300, x 279 is still middle, column 140 + 139 % 53 = 173, and x 280 is column 193.
  if (x >= width - 20) return 193 + (x - (width - 20));
  if (x < 140) return x;
  return 140 + (x - 140) % 53;
}

TEST(Picture, ThreeSliceTilesTheMiddleAndEndsWithTheRightCap) {
  CPicture bg;
  ASSERT_TRUE(bg.Load(Self(), 230));
  Canvas reference(213, 32);
  bg.Draw(reference.dc, 0, 0, 213, 32, 0, 0);
  // Width 213 holds exactly one middle tile, 300 ends with a partial tile of 34, and 160 leaves no
  // middle at all.
  for (int width : {213, 300, 500, 160}) {
    Canvas c(width, 32);
    bg.DrawThreeSlice(c.dc, RECT{0, 0, width, 32}, 0, 140, 53, 20, 32);
    for (int y : {0, 6, 20}) {
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(GetPixel(c.dc, x, y), GetPixel(reference.dc, SourceColumn(x, width), y))
            << "width " << width << " x " << x << " y " << y;
      }
    }
  }
}

// The span is 5 - 3 - 3 = -1, so the tiling is skipped and the caps overlap.
TEST(Picture, ThreeSliceOfANarrowRectangleDrawsOnlyTheCaps) {
  CPicture track;
  ASSERT_TRUE(track.Load(Self(), 237));
  Canvas c(5, 11);
  RECT all{0, 0, 5, 11};
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  track.DrawThreeSlice(c.dc, all, 0, 3, 33, 3, 11);
  Canvas ref(78, 11);
  track.Draw(ref.dc, 0, 0, 78, 11, 0, 0);
  // Right cap from source 36..38 at 2..4 over the left cap's 0..2.
  EXPECT_EQ(GetPixel(c.dc, 0, 5), GetPixel(ref.dc, 0, 5));
  EXPECT_EQ(GetPixel(c.dc, 4, 5), GetPixel(ref.dc, 38, 5));
  // A middle piece of width 0 is never tiled.
  track.DrawThreeSlice(c.dc, all, 0, 1, 0, 1, 11);
}

}  // namespace
