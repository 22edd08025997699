/*
 * Drives a button with simulated mouse input and checks its state, the frame it paints and the
 * messages its parent gets. The fixture places a 27 by 27 button in the bar, and the colour at its
 * centre tells which of the four frames was drawn. Input and repainting go through the message
 * queue, so most checks come after a Pump.
 */
#include "zeptractrl/uikit/uibutton.h"

#include <string>

#include "platform/ui/resource.h"
#include "zeptractrl/uikit/tests/kitfixture.h"

using namespace kittest;
namespace uit = platform::ui::test;

namespace {

class Button : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    ASSERT_TRUE(play.Create(WS_VISIBLE, bar, 209));
    ASSERT_TRUE(play.LoadPicture(platform::ui::ThisModuleInstance(), 233));
    MoveWindow(play.GetSafeHwnd(), 3, 2, 27, 27, TRUE);
    Pump();
  }
  // Pixel (13, 13) is the middle of the 27 by 27 button; kAccent[n] there means frame n was drawn.
  COLORREF Centre() const { return uit::PixelOf(play.GetSafeHwnd(), 13, 13); }
  HWND Hwnd() const { return play.GetSafeHwnd(); }

  CUIButton play;
};

TEST_F(Button, IsAChildWithTheClassOfTheKit) {
  EXPECT_EQ(GetParent(Hwnd()), bar);
  EXPECT_EQ(GetDlgCtrlID(Hwnd()), 209);
  // The fixture passed only WS_VISIBLE, so the tab stop was added by Create.
  EXPECT_TRUE(GetWindowLongPtrW(Hwnd(), GWL_STYLE) & WS_TABSTOP);
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(platform::ui::ThisModuleInstance(), L"QKUI_BUTTON", &wc));
  EXPECT_EQ(wc.style, CS_HREDRAW | CS_VREDRAW);
  EXPECT_EQ(wc.hbrBackground, nullptr);
  EXPECT_EQ(wc.hCursor, LoadCursorW(platform::ui::ThisModuleInstance(), MAKEINTRESOURCEW(222)));
  EXPECT_NE(wc.hCursor, nullptr);
  // Its constructor finds the class through GetClassInfoW and returns without registering it
  // again.
  CUIButton second;  // the class is registered once
  EXPECT_TRUE(second.Create(0, bar, 211));
}

TEST_F(Button, DrawsTheFrameOfItsState) {
  EXPECT_EQ(play.GetState(), CUIButton::kNormal);
  EXPECT_EQ(Centre(), kAccent[0]);
  uit::MouseMoveIn(Hwnd(), 13, 13);
  Pump();
  EXPECT_EQ(play.GetState(), CUIButton::kHover);
  EXPECT_EQ(Centre(), kAccent[1]);
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 13, 13);
  Pump();
  EXPECT_EQ(play.GetState(), CUIButton::kPressed);
  EXPECT_EQ(Centre(), kAccent[2]);
  EXPECT_EQ(GetCapture(), Hwnd());
}

TEST_F(Button, AClickNotifiesTheParentTwice) {
  static std::wstring text;
  // Copies the string while the message is being handled, as lParam is only a pointer, then hands
  // the message on to the painter so that the bar keeps its colour. The variable is static, so the
  // lambda uses it without a capture.
  uitest::Handlers()[bar] = [paint = uitest::PaintWith(kBarColour)](HWND h, UINT m, WPARAM w, LPARAM l,
                                                                     LRESULT* r) {
    if (m == CUIButton::kClickMessage) text = reinterpret_cast<const wchar_t*>(l);
    return paint(h, m, w, l, r);
  };
  uit::MouseMoveIn(Hwnd(), 13, 13);
  Pump();
  uitest::Log().clear();
  uit::ClickIn(Hwnd(), 13, 13);
  Pump();
  std::vector<UINT> toBar;
  for (const uitest::Logged& l : uitest::Log())
    if (l.hwnd == bar && (l.message == WM_COMMAND || l.message == CUIButton::kClickMessage)) toBar.push_back(l.message);
  // Both are sent, not posted, so the parent has finished with WM_COMMAND before it gets the click
  // message.
  ASSERT_EQ(toBar, (std::vector<UINT>{WM_COMMAND, CUIButton::kClickMessage}));
  auto command = Sent(bar, WM_COMMAND);
  EXPECT_EQ(LOWORD(command[0].wParam), 209);
  EXPECT_EQ(HIWORD(command[0].wParam), 0);
  EXPECT_EQ(reinterpret_cast<HWND>(command[0].lParam), Hwnd());
  EXPECT_EQ(text, L"Click");
  // The capture is released: normal until the mouse moves again.
  EXPECT_EQ(GetCapture(), nullptr);
  // Releasing the capture sends WM_CAPTURECHANGED, which clears the hover although the cursor has
  // not moved off the button.
  EXPECT_EQ(play.GetState(), CUIButton::kNormal);
  EXPECT_EQ(Centre(), kAccent[0]);
}

TEST_F(Button, AClickThatEndsOutsideSendsNothing) {
  uit::MouseMoveIn(Hwnd(), 13, 13);
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 13, 13);
  Pump();
  // The capture still brings the move to the button; x 60 is outside its width of 27, so the hit
  // test clears the hover while the press stays remembered.
  uit::MouseMoveIn(Hwnd(), 60, 13);  // still captured: hover ends
  Pump();
  EXPECT_EQ(play.GetState(), CUIButton::kNormal);
  uitest::Log().clear();
  // The state is normal at this point, so the release only gives up the capture.
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONUP, 60, 13);
  Pump();
  EXPECT_TRUE(Sent(bar, WM_COMMAND).empty());
  EXPECT_TRUE(Sent(bar, CUIButton::kClickMessage).empty());
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Button, MovingBackInBeforeTheReleaseStillClicks) {
  uit::MouseMoveIn(Hwnd(), 13, 13);
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 13, 13);
  uit::MouseMoveIn(Hwnd(), 60, 13);
  // The press outlived the trip outside, so a hit inside the rectangle is enough to show pressed
  // again and to make the release a click.
  uit::MouseMoveIn(Hwnd(), 20, 20);
  Pump();
  EXPECT_EQ(play.GetState(), CUIButton::kPressed);
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONUP, 20, 20);
  Pump();
  EXPECT_EQ(Sent(bar, WM_COMMAND).size(), 1u);
}

TEST_F(Button, ADisabledButtonIgnoresMovesAndDrawsFrameThree) {
  EnableWindow(Hwnd(), FALSE);
  Pump();
  EXPECT_EQ(play.GetState(), CUIButton::kDisabled);
  EXPECT_EQ(Centre(), kAccent[3]);
  // The mouse passes it by; even a move sent to it changes nothing.
  SendMessageW(Hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(13, 13));
  // OnMouseMove returns early for a disabled window, before it could set the hover.
  EXPECT_FALSE(play.IsHover());
  EnableWindow(Hwnd(), TRUE);
  Pump();
  EXPECT_EQ(play.GetState(), CUIButton::kNormal);
  EXPECT_EQ(Centre(), kAccent[0]);
}

TEST_F(Button, CheckedShowsPressed) {
  // SetCheck returns the value from before the call, hence false here and true at the next one.
  EXPECT_FALSE(play.SetCheck(TRUE));
  Pump();
  EXPECT_EQ(play.GetState(), CUIButton::kPressed);
  EXPECT_EQ(Centre(), kAccent[2]);
  EXPECT_TRUE(play.SetCheck(FALSE));
  Pump();
  EXPECT_EQ(Centre(), kAccent[0]);
  // Checked and disabled, as the bar leaves the play button while playing.
  play.SetCheck(TRUE);
  EnableWindow(Hwnd(), FALSE);
  Pump();
  // Disabled is tested before checked, so frame 3 wins over frame 2.
  EXPECT_EQ(Centre(), kAccent[3]);
}

TEST_F(Button, LeavingEndsTheHover) {
  uit::MouseMoveIn(Hwnd(), 13, 13);
  Pump();
  EXPECT_EQ(play.GetState(), CUIButton::kHover);
  // The system's tracking is in place in this fixture, so the leave arrives without a step of the
  // clock.
  uit::MouseMoveIn(bar, 200, 10);
  Pump();
  EXPECT_FALSE(play.IsHover());
  EXPECT_EQ(play.GetState(), CUIButton::kNormal);
  EXPECT_EQ(Centre(), kAccent[0]);
}

TEST_F(Button, LosingTheCaptureCancelsThePress) {
  uit::MouseMoveIn(Hwnd(), 13, 13);
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONDOWN, 13, 13);
  Pump();
  // The button gets WM_CAPTURECHANGED inside this call, so its state can be checked without a
  // Pump.
  SetCapture(bar);
  EXPECT_EQ(play.GetState(), CUIButton::kNormal);
  // Frees the bar's capture so that the release goes to the button, which ignores it because the
  // press is already forgotten.
  ReleaseCapture();
  uit::MouseButtonIn(Hwnd(), WM_LBUTTONUP, 13, 13);
  Pump();
  EXPECT_TRUE(Sent(bar, WM_COMMAND).empty());
}

TEST_F(Button, WithoutAPictureNothingIsDrawn) {
  CUIButton bare;
  ASSERT_TRUE(bare.Create(WS_VISIBLE, bar, 210));
  EXPECT_FALSE(bare.LoadPicture(platform::ui::ThisModuleInstance(), 999));
  MoveWindow(bare.GetSafeHwnd(), 51, 7, 18, 18, TRUE);
  Pump();
  // The button reports its background as erased without painting it, so the bar's colour shows
  // through.
  EXPECT_EQ(uit::PixelOf(bare.GetSafeHwnd(), 9, 9), kBarColour);
}

TEST_F(Button, TheObjectCanGoBeforeOrAfterItsWindow) {
  HWND hwnd = nullptr;
  {
    // Leaving the scope destroys the object first, and its destructor takes the window along.
    CUIButton temp;
    temp.Create(WS_VISIBLE, bar, 300);
    hwnd = temp.GetSafeHwnd();
  }
  EXPECT_FALSE(IsWindow(hwnd));
  CUIButton kept;
  kept.Create(WS_VISIBLE, bar, 301);
  // Here the window goes first; its WM_NCDESTROY detaches the object, so the handle reads null and
  // the destructor has nothing left to destroy.
  DestroyWindow(kept.GetSafeHwnd());
  EXPECT_EQ(kept.GetSafeHwnd(), nullptr);
}

}  // namespace
