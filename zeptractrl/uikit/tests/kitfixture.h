// A control window with a bar inside it, as the player control lays them
// out, for the kit's tests; the clock is frozen while a test runs.
#pragma once

#include <gtest/gtest.h>

#include "platform/ui/tests/recorder.h"
#include "platform/win32/tick.h"

namespace kittest {

// The placeholder art's frame accents (resources/make_uikit_pngs.py).
constexpr COLORREF kAccent[4] = {RGB(200, 200, 200), RGB(255, 255, 255), RGB(120, 200, 255), RGB(90, 90, 90)};
constexpr COLORREF kBarColour = RGB(10, 20, 30);
constexpr COLORREF kLevel = RGB(80, 170, 255);
constexpr COLORREF kRest = RGB(90, 96, 110);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    control = uitest::MakeTop(100, 100, 300, 132);
    bar = uitest::MakeChild(control, 237, 0, 100, 300, 32, WS_CHILD | WS_VISIBLE, uitest::PaintWith(kBarColour));
    ASSERT_NE(bar, nullptr);
  }
  void TearDown() override { platform::testclock::Thaw(); }

  static void Pump() { platform::ui::test::Pump(); }

  std::vector<uitest::Logged> Sent(HWND to, UINT message) const {
    std::vector<uitest::Logged> out;
    for (const uitest::Logged& l : uitest::Log())
      if (l.hwnd == to && l.message == message) out.push_back(l);
    return out;
  }

  HWND control = nullptr;
  HWND bar = nullptr;
};

}  // namespace kittest
