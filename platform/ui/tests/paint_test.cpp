/*
 * Checks what gets painted, when and where, by filling windows with plain colours and reading
 * single pixels back. Pump delivers the pending WM_PAINT and WM_ERASEBKGND messages, so the usual
 * order is to change or invalidate something, clear the log, pump, and then look at counts and
 * pixels. Other tests draw without the pump, through UpdateWindow, RedrawWindow or a device
 * context, and the last one writes a window to a PNG file and decodes it again.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>

#include "platform/ui/tests/recorder.h"

using namespace uitest;
namespace uit = platform::ui::test;

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

TEST(Paint, AShownWindowIsPaintedOnceWithErase) {
  HWND top = MakeTop(0, 0, 40, 30, WS_POPUP | WS_VISIBLE, PaintWith(kRed));
  Log().clear();
  uit::Pump();
  EXPECT_EQ(Count(top, WM_PAINT), 1);
  EXPECT_EQ(Count(top, WM_ERASEBKGND), 1);
  EXPECT_EQ(uit::PixelOf(top, 0, 0), kRed);
  EXPECT_EQ(uit::PixelOf(top, 39, 29), kRed);
  // Columns run from 0 to 39, so 40 is the first one outside.
  EXPECT_EQ(uit::PixelOf(top, 40, 0), CLR_INVALID);
  Log().clear();
  uit::Pump();
  // Painting made the whole window valid, so a second pump has nothing to deliver.
  EXPECT_TRUE(Log().empty());
}

TEST(Paint, PaintingIsClippedToTheInvalidArea) {
  static COLORREF colour;
  colour = kRed;  // again on every run of the test
  HWND top = MakeTop(0, 0, 40, 30, WS_POPUP | WS_VISIBLE, [](HWND h, UINT m, WPARAM, LPARAM, LRESULT* r) {
    // The colour is looked up at each paint, so after the change to blue every pixel tells whether
    // it was painted again.
    return PaintWith(colour)(h, m, 0, 0, r);
  });
  uit::Pump();
  colour = kBlue;
  // Right and bottom are exclusive: columns 10 to 19 and rows 10 to 14 turn blue, while (20, 14)
  // and (9, 10) keep the red.
  RECT part{10, 10, 20, 15};
  InvalidateRect(top, &part, FALSE);
  Log().clear();
  uit::Pump();
  EXPECT_EQ(Count(top, WM_ERASEBKGND), 0);
  EXPECT_EQ(uit::PixelOf(top, 10, 10), kBlue);
  EXPECT_EQ(uit::PixelOf(top, 19, 14), kBlue);
  EXPECT_EQ(uit::PixelOf(top, 20, 14), kRed);
  EXPECT_EQ(uit::PixelOf(top, 9, 10), kRed);
}

TEST(Paint, ParentsPaintBeforeChildrenUnlessTheyClipThem) {
  HWND top = MakeTop(0, 0, 40, 30, WS_POPUP | WS_VISIBLE, PaintWith(kRed));
  HWND child = MakeChild(top, 1, 10, 10, 10, 10, WS_CHILD | WS_VISIBLE, PaintWith(kGreen));
  uit::Pump();
  // The child covers 10 to 19 both ways, so (15, 15) of the parent is (5, 5) of the child.
  EXPECT_EQ(uit::PixelOf(top, 15, 15), kGreen);
  EXPECT_EQ(uit::PixelOf(child, 0, 0), kGreen);
  // Invalidating the parent repaints the child over it again.
  InvalidateRect(top, nullptr, TRUE);
  Log().clear();
  uit::Pump();
  EXPECT_EQ(Count(child, WM_PAINT), 1);
  EXPECT_EQ(uit::PixelOf(top, 15, 15), kGreen);
  // A parent that clips its children leaves them alone.
  SetWindowLongPtrW(top, GWL_STYLE, GetWindowLongPtrW(top, GWL_STYLE) | WS_CLIPCHILDREN);
  InvalidateRect(top, nullptr, TRUE);
  Log().clear();
  uit::Pump();
  EXPECT_EQ(Count(top, WM_PAINT), 1);
  EXPECT_EQ(Count(child, WM_PAINT), 0);
  EXPECT_EQ(uit::PixelOf(top, 15, 15), kGreen);
}

TEST(Paint, HiddenWindowsAreNotPaintedAndHidingRepaintsTheParent) {
  HWND top = MakeTop(0, 0, 40, 30, WS_POPUP | WS_VISIBLE, PaintWith(kRed));
  // Made without WS_VISIBLE, so even an explicit invalidation gives it no WM_PAINT until it is
  // shown.
  HWND child = MakeChild(top, 1, 10, 10, 10, 10, WS_CHILD, PaintWith(kGreen));
  uit::Pump();
  InvalidateRect(child, nullptr, TRUE);
  Log().clear();
  uit::Pump();
  EXPECT_EQ(Count(child, WM_PAINT), 0);
  ShowWindow(child, SW_SHOW);
  uit::Pump();
  EXPECT_EQ(uit::PixelOf(top, 12, 12), kGreen);
  ShowWindow(child, SW_HIDE);
  uit::Pump();
  // Hiding the child invalidates the part of the parent it covered, without any call from the
  // test.
  EXPECT_EQ(uit::PixelOf(top, 12, 12), kRed);
}

TEST(Paint, MovingAChildRepaintsWhereItWasAndWhereItIs) {
  HWND top = MakeTop(0, 0, 40, 30, WS_POPUP | WS_VISIBLE, PaintWith(kRed));
  HWND child = MakeChild(top, 1, 0, 0, 10, 10, WS_CHILD | WS_VISIBLE, PaintWith(kGreen));
  uit::Pump();
  MoveWindow(child, 20, 10, 10, 10, TRUE);
  uit::Pump();
  // The point (5, 5) was under the child before the move; (25, 15) is under it now.
  EXPECT_EQ(uit::PixelOf(top, 5, 5), kRed);
  EXPECT_EQ(uit::PixelOf(top, 25, 15), kGreen);
}

TEST(Paint, UpdateAndRedrawPaintAtOnce) {
  HWND top = MakeTop(0, 0, 40, 30, WS_POPUP | WS_VISIBLE, PaintWith(kRed));
  uit::Pump();
  Log().clear();
  InvalidateRect(top, nullptr, FALSE);
  UpdateWindow(top);
  EXPECT_EQ(Count(top, WM_PAINT), 1);
  // The first call left nothing invalid, so this one sends no message and the count stays at 1.
  UpdateWindow(top);
  EXPECT_EQ(Count(top, WM_PAINT), 1);
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_EQ(Count(top, WM_PAINT), 2);
  // The one erase comes from RDW_ERASE; the InvalidateRect above passed FALSE and asked for none.
  EXPECT_EQ(Count(top, WM_ERASEBKGND), 1);
  RECT upd{};
  EXPECT_FALSE(GetUpdateRect(top, &upd, FALSE));
  InvalidateRect(top, nullptr, FALSE);
  // Takes back the invalidation before the pump, so no third paint follows.
  ValidateRect(top, nullptr);
  uit::Pump();
  EXPECT_EQ(Count(top, WM_PAINT), 2);
}

TEST(Paint, DefaultEraseUsesTheClassBrush) {
  WNDCLASSW wc{};
  // There is no procedure of the test's own here: DefWindowProcW alone has to fill the window with
  // the class brush.
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"Brushed";
  wc.hbrBackground = CreateSolidBrush(kBlue);
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, L"Brushed", L"", WS_POPUP | WS_VISIBLE, 0, 0, 8, 8, nullptr, nullptr, nullptr,
                           nullptr);
  uit::Pump();
  EXPECT_EQ(uit::PixelOf(w, 4, 4), kBlue);
}

TEST(Paint, GetDcDrawsOnlyWhereTheWindowIsSeen) {
  HWND top = MakeTop(0, 0, 40, 30, WS_POPUP | WS_VISIBLE, PaintWith(kRed));
  HWND child = MakeChild(top, 1, 30, 20, 20, 20, WS_CHILD | WS_VISIBLE, PaintWith(kGreen));
  uit::Pump();
  HDC dc = GetDC(child);
  // The child sits at (30, 20) in a parent of 40 by 30, so only its first 10 columns and rows are
  // seen. Its (5, 5) is (35, 25) of the parent and is drawn; its column 15 would be 45 and is
  // clipped.
  EXPECT_EQ(SetPixel(dc, 5, 5, kBlue), kBlue);
  EXPECT_EQ(SetPixel(dc, 15, 5, kBlue), CLR_INVALID);  // beyond the parent
  EXPECT_EQ(GetPixel(dc, 5, 5), kBlue);
  ReleaseDC(child, dc);
  EXPECT_EQ(uit::PixelOf(top, 35, 25), kBlue);
}

TEST(Paint, SnapshotsAreReadablePngs) {
  HWND top = MakeTop(0, 0, 12, 7, WS_POPUP | WS_VISIBLE, PaintWith(kBlue));
  uit::Pump();
  // An array and not a pointer to a literal, because mkstemp writes the unique name into it. Its
  // descriptor is closed at once, since SavePng takes the path.
  char path[] = "/tmp/zepui_snapshotXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(uit::SavePng(top, path));
  png_image image{};
  // libpng wants the version set and the rest zero before reading begins.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path));
  EXPECT_EQ(image.width, 12u);
  EXPECT_EQ(image.height, 7u);
  // Chosen before the buffer is sized: 12 x 7 pixels of 4 bytes make 336. The bytes run red,
  // green, blue, alpha, so opaque blue has 0 at index 0 and 255 at 2 and 3.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 255);
  std::remove(path);
}

}  // namespace
