/*
 * Drives the volume slider with simulated mouse input and checks its value, thumb, pixels and
 * notifications. The fixture makes it 39 pixels wide, where the thumb's centre travels from x 3 to
 * x 35; a centre at x therefore means (x - 3) * 100 / 32. Values reported to the control window
 * are collected in heard, which shows both what was told and how often.
 */
#include "zeptractrl/uikit/volumecontrol.h"

#include <cmath>
#include <limits>

#include "zeptractrl/uikit/tests/kitfixture.h"

using namespace kittest;
namespace uit = platform::ui::test;

namespace {

class Slider : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    ASSERT_TRUE(slider.LoadPictures());
    ASSERT_TRUE(slider.Create(WS_VISIBLE, RECT{71, 11, 71 + 39, 11 + 11}, bar, 213));
    Pump();
    // Values the control window hears of.
    heard.clear();
    // The handler sits on the control window, the parent of the bar, because the slider reports
    // there and not to its direct parent. lParam points to a double, which is copied while the
    // message is handled.
    uitest::Handlers()[control] = [this](HWND, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
      if (m != CUIVolumeControl::VolumeChangedMessage()) return false;
      EXPECT_EQ(w, 1u);
      heard.push_back(*reinterpret_cast<const double*>(l));
      *r = 0;
      return true;
    };
  }
  HWND Hwnd() const { return slider.GetSafeHwnd(); }
  int Centre() const {
    // The thumb is 9 wide and the halving rounds down: 15..24 gives 39 / 2 = 19.
    const RECT t = slider.GetThumbRect();
    return (t.left + t.right) / 2;
  }

  CUIVolumeControl slider;
  std::vector<double> heard;
};

TEST_F(Slider, TheMessageIsTheRegisteredOne) {
  EXPECT_EQ(CUIVolumeControl::VolumeChangedMessage(), RegisterWindowMessageW(L"CUIVolumeControl.VolumeChanged"));
  // RegisterWindowMessageW hands out numbers from 0xC000 to 0xFFFF, so a smaller value would mean
  // that the registration failed.
  EXPECT_GE(CUIVolumeControl::VolumeChangedMessage(), 0xC000u);
}

TEST_F(Slider, ThumbGeometry) {
  // At value 0 the thumb spans -1..8, so one column lies outside the window; at 100 it spans
  // 31..40 and sticks out on the right.
  EXPECT_EQ(Centre(), 3);
  EXPECT_EQ(slider.GetThumbRect().top, 1);
  EXPECT_EQ(slider.GetThumbRect().bottom - slider.GetThumbRect().top, 9);
  EXPECT_EQ(slider.GetThumbRect().right - slider.GetThumbRect().left, 9);
  slider.SetValue(100);
  EXPECT_EQ(Centre(), 35);
  slider.SetValue(50);
  EXPECT_EQ(Centre(), 19);
}

// One step of a drag: the cursor's x in the slider and the value expected there.
struct Drag {
  int x;
  double value;
};

TEST_F(Slider, A39PixelSliderMapsItsTravelToZeroToHundred) {
  // x 11 gives (11 - 3) * 100 / 32 = 25, and one pixel of travel, x 4, gives 3.125. The cursor at
  // 200 and -50 is far outside the slider and shows the limits at 100 and 0.
  const Drag table[] = {{3, 0}, {35, 100}, {19, 50}, {11, 25}, {200, 100}, {-50, 0}, {4, 100.0 / 32}};
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 3, 5);  // on the thumb's centre: no grip offset
  for (const Drag& d : table) {
    uit::MouseMoveIn(Hwnd(), d.x, 5);
    Pump();
    EXPECT_DOUBLE_EQ(slider.GetValue(), d.value) << d.x;
    ASSERT_FALSE(heard.empty());
    EXPECT_DOUBLE_EQ(heard.back(), d.value) << d.x;
  }
  EXPECT_EQ(slider.GetThumbState(), CUIVolumeControl::kDragging);
}

TEST_F(Slider, DraggingByTheThumbsEdgeKeepsTheGrip) {
  slider.SetValue(50);  // thumb centre 19, rectangle 15..24
  uit::MouseMoveIn(Hwnd(), 22, 5);
  // The press is 3 pixels right of the thumb's centre, and that distance is kept for the whole
  // drag.
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 22, 5);
  Pump();
  EXPECT_DOUBLE_EQ(slider.GetValue(), 50);  // grabbing does not move it
  uit::MouseMoveIn(Hwnd(), 25, 5);
  Pump();
  // The cursor at 25 less the grip of 3 puts the centre at 22, which is 59.375.
  EXPECT_DOUBLE_EQ(slider.GetValue(), (22 - 3) * 100.0 / 32);
  EXPECT_EQ(Centre(), 22);
}

TEST_F(Slider, PressingTheTrackJumpsThere) {
  // The thumb at value 0 ends before x 8, so this press hits the track; the centre jumps to 27,
  // and (27 - 3) * 100 / 32 is 75.
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 27, 5);
  Pump();
  EXPECT_DOUBLE_EQ(slider.GetValue(), 75);
  ASSERT_EQ(heard.size(), 1u);
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONUP, 27, 5);
  Pump();
  EXPECT_FALSE(slider.IsDragging());
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(heard.size(), 2u);  // the release tells the value again
}

TEST_F(Slider, SetValueDuringADragLeavesTheDraggedValue) {
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 3, 5);
  uit::MouseMoveIn(Hwnd(), 19, 5);
  Pump();
  const size_t told = heard.size();
  // The drag owns the value until the release: this call is dropped, not kept for later, and the
  // same call after the release takes effect.
  slider.SetValue(10);
  EXPECT_DOUBLE_EQ(slider.GetValue(), 50);
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONUP, 19, 5);
  Pump();
  slider.SetValue(10);
  EXPECT_DOUBLE_EQ(slider.GetValue(), 10);
  EXPECT_EQ(heard.size(), told + 1);  // the release only; SetValue tells nobody
}

TEST_F(Slider, SetValueKeepsToTheRange) {
  slider.SetValue(250);
  EXPECT_DOUBLE_EQ(slider.GetValue(), 100);
  slider.SetValue(-3);
  EXPECT_DOUBLE_EQ(slider.GetValue(), 0);
  // The value was already 0, so the check shows that NaN does not get stored, not whether it is
  // ignored or turned into 0.
  slider.SetValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(slider.GetValue(), 0);
  // Changes made through SetValue are not reported; only the user's are.
  EXPECT_TRUE(heard.empty());
}

TEST_F(Slider, AReleaseWithoutAPressTellsNothing) {
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONUP, 20, 5);
  Pump();
  EXPECT_TRUE(heard.empty());
}

TEST_F(Slider, LosingTheCaptureEndsTheDrag) {
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 3, 5);
  Pump();
  EXPECT_TRUE(slider.IsDragging());
  // The drag ends inside this call, through the capture message, so no Pump is needed before the
  // check.
  SetCapture(bar);
  EXPECT_FALSE(slider.IsDragging());
  ReleaseCapture();
  const size_t told = heard.size();
  // With the bar's capture released the move reaches the slider again, but without a drag it
  // changes and reports nothing.
  uit::MouseMoveIn(Hwnd(), 30, 5);
  Pump();
  EXPECT_DOUBLE_EQ(slider.GetValue(), 0);
  EXPECT_EQ(heard.size(), told);
}

TEST_F(Slider, HoverOverTheThumbOnly) {
  slider.SetValue(50);
  uit::MouseMoveIn(Hwnd(), 19, 5);
  Pump();
  EXPECT_EQ(slider.GetThumbState(), CUIVolumeControl::kHover);
  EXPECT_EQ(uit::PixelOf(Hwnd(), 19, 5), kAccent[1]);
  // x 30 is still inside the slider but right of the thumb's 15..24, so hovering depends on the
  // thumb and not on the window.
  uit::MouseMoveIn(Hwnd(), 30, 5);
  Pump();
  EXPECT_EQ(slider.GetThumbState(), CUIVolumeControl::kNormal);
  EXPECT_EQ(uit::PixelOf(Hwnd(), 19, 5), kAccent[0]);
}

TEST_F(Slider, PaintsTheLevelLeftAndTheRestRightOfTheThumb) {
  slider.SetValue(50);
  Pump();
  EXPECT_EQ(uit::PixelOf(Hwnd(), 8, 5), kLevel);
  EXPECT_EQ(uit::PixelOf(Hwnd(), 30, 5), kRest);
  EXPECT_EQ(uit::PixelOf(Hwnd(), 19, 5), kAccent[0]);
  // The thumb's key colour never shows; round the thumb the track does.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 39; ++x) EXPECT_NE(uit::PixelOf(Hwnd(), x, y), kMagenta) << x << "," << y;
  // The right edge is exclusive: with the thumb at 15..24, x 14 is the last column before it and x
  // 24 the first one after it.
  const RECT t = slider.GetThumbRect();
  EXPECT_EQ(uit::PixelOf(Hwnd(), t.left - 1, 5), kLevel);
  EXPECT_EQ(uit::PixelOf(Hwnd(), t.right, 5), kRest);
  // The thumb's corners show the track behind them.
  EXPECT_EQ(uit::PixelOf(Hwnd(), t.left, 1), RGB(32, 40, 56));
  EXPECT_EQ(uit::PixelOf(Hwnd(), t.right - 1, 1), RGB(32, 40, 56));
  // The track's caps end at both edges.
  EXPECT_EQ(uit::PixelOf(Hwnd(), 0, 5), RGB(56, 118, 178));
  EXPECT_EQ(uit::PixelOf(Hwnd(), 38, 5), RGB(62, 67, 77));
}

TEST_F(Slider, ANarrowSliderDoesNotDivideByZero) {
  CUIVolumeControl narrow;
  narrow.LoadPictures();
  // The rectangle is 7 wide. A width of 39 leaves 32 pixels of travel, 7 less than the width, so
  // here the travel is 0 and the value must stay at 0.
  ASSERT_TRUE(narrow.Create(WS_VISIBLE, RECT{200, 5, 207, 16}, bar, 214));
  Pump();
  uit::MouseButtonIn(narrow.GetSafeHwnd(), WM_LBUTTONDOWN, 3, 5);
  uit::MouseMoveIn(narrow.GetSafeHwnd(), 5, 5);
  Pump();
  EXPECT_DOUBLE_EQ(narrow.GetValue(), 0);
}

}  // namespace
