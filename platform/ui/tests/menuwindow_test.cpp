/*
 * Drives the real pop-up window of TrackPopupMenu with simulated mouse and keyboard input.
 * TrackPopupMenu does not return until the menu ends, so a test hands its actions over beforehand
 * as a list of steps, which the menu window observer runs while the menu is open. The fixture
 * switches menu windows on, owns the owner window and the menu, and its Track method wraps the
 * steps and returns the chosen command. The switch, the observer, the chooser and the screen size
 * outlive a single call, so TearDown puts them back for the next test.
 */
#include <gtest/gtest.h>

#include "platform/ui/screen_route.h"
#include "platform/ui/tests/recorder.h"
#include "platform/ui/tests/widgettest.h"

using namespace uitest;
namespace uit = platform::ui::test;

namespace {

// Positions of the entries in BarMenu, the separator counted too. They are passed as item indexes
// and compared with the hot item, so both lists must keep the same order.
enum Index { kInfo, kFull, kSep, kPlay, kStop };

HMENU BarMenu() {
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING | MF_GRAYED, 0xC02, L"&Infomations ...");
  AppendMenuW(m, MF_STRING | MF_CHECKED, 0xC06, L"&Full Screen");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, 0xC07, L"&Play");
  AppendMenuW(m, MF_STRING, 0xC08, L"&Stop");
  return m;
}

// Turns the middle of an item from the menu's client coordinates into the screen coordinates that
// the simulated mouse takes. It needs the open menu window, so it can be called only from inside a
// step.
POINT ItemPoint(HWND menu, int index) {
  RECT r{};
  EXPECT_TRUE(uit::MenuWindowItemRect(menu, index, &r));
  const POINT c = CentreOf(r);
  return uit::ScreenPoint(menu, c.x, c.y);
}

// Only the index is captured; the point is worked out when the step runs, because the menu has no
// window or layout before that.
Step ClickItem(int index) {
  return [index](HWND menu) {
    const POINT p = ItemPoint(menu, index);
    uit::MouseButton(WM_LBUTTONDOWN, p.x, p.y);
    uit::MouseButton(WM_LBUTTONUP, p.x, p.y);
  };
}

Step Press(UINT vk) {
  return [vk](HWND) { uit::Key(WM_KEYDOWN, vk); };
}

class MenuWindow : public ::testing::Test {
 protected:
  // The focus goes to the owner so that a test can check that it is still there once the menu has
  // gone.
  void SetUp() override {
    uit::UseMenuWindows(true);
    owner_ = MakeTop(100, 100, 300, 200);
    SetFocus(owner_);
    menu_ = BarMenu();
  }
  // The log is cleared last, since destroying the owner and pumping can still record messages that
  // the next test would otherwise count.
  void TearDown() override {
    uit::SetMenuWindowObserver(nullptr);
    uit::UseMenuWindows(false);
    uit::SetMenuChooser(nullptr);
    uit::SetScreenSize(1024, 768);
    DestroyMenu(menu_);
    DestroyWindow(owner_);
    uit::Pump();
    Log().clear();
  }
  // Tracks the menu at `at` with the steps run while it is open; the menu
  // is cancelled after them.
  UINT_PTR Track(std::vector<Step> steps, UINT flags = TPM_RETURNCMD, POINT at = POINT{150, 150}) {
    // Forgets the window of an earlier call, so a menu that never opens leaves null here and not
    // an old handle.
    opened_ = nullptr;
    // Goes in front of the given steps, so they and the checks after the call can rely on opened_.
    steps.insert(steps.begin(), [this](HWND menu) { opened_ = menu; });
    // The closing function cancels the menu when the steps have not ended it. Without it a script
    // that chooses nothing would leave TrackPopupMenu waiting; with it Track returns 0.
    uit::SetMenuWindowObserver(Scripted(std::move(steps), [](HWND menu) { SendMessageW(menu, WM_CANCELMODE, 0, 0); }));
    const UINT_PTR chosen = static_cast<UINT_PTR>(TrackPopupMenu(menu_, flags, at.x, at.y, 0, owner_, nullptr));
    uit::SetMenuWindowObserver(nullptr);
    return chosen;
  }
  HWND owner_ = nullptr;
  HMENU menu_ = nullptr;
  HWND opened_ = nullptr;
};

TEST_F(MenuWindow, AClickOnAnItemChoosesItAndTheMenuGoes) {
  HWND during = nullptr;
  HWND capture = nullptr;
  EXPECT_EQ(Track({[&](HWND) {
                     during = uit::OpenMenuWindow();
                     capture = GetCapture();
                   },
                   ClickItem(kPlay)}),
            0xC07u);
  // Both handles were taken while the menu was open: it is the window reported as open, and it
  // holds the mouse capture, which lets it see clicks outside itself.
  EXPECT_EQ(during, opened_);
  EXPECT_EQ(capture, opened_);
  // An owned pop-up on top at the point, gone afterwards with the capture.
  EXPECT_FALSE(IsWindow(opened_));
  EXPECT_EQ(uit::OpenMenuWindow(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(GetFocus(), owner_);

  // Without TPM_RETURNCMD the choice reaches the owner as WM_COMMAND.
  Log().clear();
  uit::SetMenuWindowObserver(Scripted({ClickItem(kStop)}, [](HWND m) { SendMessageW(m, WM_CANCELMODE, 0, 0); }));
  // Here the result is only a success flag; the chosen id 0xC08 travels in the low word of wParam.
  EXPECT_TRUE(TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_RIGHTBUTTON, 150, 150, 0, owner_, nullptr));
  uit::SetMenuWindowObserver(nullptr);
  uit::Pump();
  ASSERT_EQ(Count(owner_, WM_COMMAND), 1);
  for (const Logged& l : Log())
    if (l.message == WM_COMMAND) {
      EXPECT_EQ(LOWORD(l.wParam), 0xC08);
    }
}

TEST_F(MenuWindow, TheWindowIsAnOwnedTopmostPopUpAtThePoint) {
  LONG_PTR style = 0, exStyle = 0;
  HWND parent = nullptr;
  RECT r{};
  Track({[&](HWND menu) {
    style = GetWindowLongPtrW(menu, GWL_STYLE);
    exStyle = GetWindowLongPtrW(menu, GWL_EXSTYLE);
    parent = GetParent(menu);
    GetWindowRect(menu, &r);
  }});
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
  EXPECT_EQ(parent, owner_);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 150);
  // Five entries of more than 10 pixels each on average.
  EXPECT_GT(r.bottom - r.top, 5 * 10);
}

TEST_F(MenuWindow, GreyItemsAndSeparatorsAreNotChosen) {
  HWND stillOpen = nullptr;
  // The first two clicks must leave the menu open, as the third step confirms; only then can the
  // click on the checked entry give 0xC06. A checked entry can be chosen like a plain one.
  EXPECT_EQ(Track({ClickItem(kInfo), ClickItem(kSep), [&](HWND) { stillOpen = uit::OpenMenuWindow(); },
                   ClickItem(kFull)}),
            0xC06u);
  EXPECT_EQ(stillOpen, opened_);
}

// One row of keys pressed in turn. Where they choose nothing, chosen is 0 and the row ends with
// escape to close the menu.
struct KeyCase {
  const char* name;
  std::vector<UINT> keys;
  UINT_PTR chosen;
};

TEST_F(MenuWindow, TheKeyboardMovesAndChooses) {
  // Nothing is highlighted at first, and the keys stop only at Full Screen, Play and Stop. Four
  // downs therefore visit 0xC06, 0xC07, 0xC08 and 0xC06 again, which return then chooses.
  const KeyCase cases[] = {
      {"down skips the grey item", {VK_DOWN, VK_RETURN}, 0xC06},
      {"down past the separator", {VK_DOWN, VK_DOWN, VK_RETURN}, 0xC07},
      {"up wraps to the last", {VK_UP, VK_RETURN}, 0xC08},
      {"down wraps to the first", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 0xC06},
      {"the mnemonic letter", {'S'}, 0xC08},
      {"a grey item's letter does nothing", {'I', VK_ESCAPE}, 0},
      {"return with nothing highlighted", {VK_RETURN, VK_ESCAPE}, 0},
      {"escape", {VK_ESCAPE}, 0},
  };
  for (const KeyCase& c : cases) {
    std::vector<Step> steps;
    for (UINT k : c.keys) steps.push_back(Press(k));
    EXPECT_EQ(Track(steps), c.chosen) << c.name;
    EXPECT_EQ(uit::OpenMenuWindow(), nullptr) << c.name;
  }
}

TEST_F(MenuWindow, DismissedWithoutAChoice) {
  struct Case {
    const char* name;
    Step step;
  };
  const Case cases[] = {
      {"left click outside", [](HWND) { uit::MouseButton(WM_LBUTTONDOWN, 20, 20); }},
      {"right click outside", [](HWND) { uit::MouseButton(WM_RBUTTONDOWN, 20, 20); }},
      {"escape", Press(VK_ESCAPE)},
      {"the owner deactivated", [this](HWND) { PostMessageW(owner_, WM_ACTIVATE, WA_INACTIVE, 0); }},
      {"the display's focus left the owner", [this](HWND) { PostMessageW(owner_, platform::ui::kScreenFocus, 0, 0); }},
      {"capture taken", [this](HWND) { SetCapture(owner_); }},
  };
  for (const Case& c : cases) {
    SetFocus(owner_);
    int turns = 0;
    // Unlike in Track, reaching the closing function is a failure: every row has to end the menu
    // by its single step. The escape is there so that a failed row still comes back from the loop.
    uit::SetMenuWindowObserver(Scripted({c.step}, [](HWND) { ADD_FAILURE() << "still open"; uit::Key(WM_KEYDOWN, VK_ESCAPE); }, &turns));
    EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 150, 150, 0, owner_, nullptr), 0) << c.name;
    EXPECT_EQ(uit::OpenMenuWindow(), nullptr) << c.name;
    // Undoes what a row may leave behind, a capture held by the owner or a button still pressed,
    // so the next row starts from the same state.
    ReleaseCapture();
    uit::MouseButton(WM_LBUTTONUP, 20, 20);
    uit::MouseButton(WM_RBUTTONUP, 20, 20);
    uit::Pump();
  }
  // A click outside is not passed on to the window under it.
  Log().clear();
  // The point (110, 110) lies inside the owner, which starts at (100, 100), but above and left of
  // the menu at (150, 150). The press closes the menu and must not show up in the owner's log.
  Track({[](HWND) { uit::MouseButton(WM_LBUTTONDOWN, 110, 110); }});
  uit::Pump();
  EXPECT_EQ(Count(owner_, WM_LBUTTONDOWN), 0);
  uit::MouseButton(WM_LBUTTONUP, 110, 110);
}

TEST_F(MenuWindow, TheOwnerDestroyedOrAQuitEndsTheMenu) {
  HWND menu = nullptr;
  EXPECT_EQ(Track({[&](HWND m) {
              menu = m;
              DestroyWindow(owner_);
            }}),
            0u);
  EXPECT_FALSE(IsWindow(menu));
  // The first half destroyed the owner; the second half needs a live one, and TearDown destroys
  // whatever owner_ holds.
  owner_ = MakeTop(100, 100, 300, 200);
  SetFocus(owner_);
  EXPECT_EQ(Track({[](HWND) { PostQuitMessage(7); }}), 0u);
  MSG msg{};
  // The menu's loop ends on the quit but must not swallow it: the caller's own loop still has to
  // find it, with the exit code 7 intact.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(MenuWindow, ItemsAreDrawnHighlightedCheckedAndGrey) {
  // No item has index -2, so hot can equal kPlay only if the second step ran.
  int hot = -2;
  bool highlighted = false, tick = false, greyIsLight = true, normalIsDark = false;
  // The move and the reading of pixels are separate steps, which gives the menu a turn between
  // them to follow the mouse.
  Track({[&](HWND menu) {
           const POINT p = ItemPoint(menu, kPlay);
           uit::MouseMove(p.x, p.y);
         },
         [&](HWND menu) {
           hot = uit::MenuWindowHotItem(menu);
           RECT play{}, full{}, info{}, stop{};
           uit::MenuWindowItemRect(menu, kPlay, &play);
           uit::MenuWindowItemRect(menu, kFull, &full);
           uit::MenuWindowItemRect(menu, kInfo, &info);
           uit::MenuWindowItemRect(menu, kStop, &stop);
           // Two opposite corners of Play have the same colour, and it differs from the corner of
           // Stop, which is not highlighted. Right and bottom are exclusive, hence the 2 taken off
           // to stay inside.
           highlighted = uit::PixelOf(menu, play.left + 1, play.top + 1) == uit::PixelOf(menu, play.right - 2, play.bottom - 2) &&
                         uit::PixelOf(menu, play.left + 1, play.top + 1) != uit::PixelOf(menu, stop.left + 1, stop.top + 1);
           const COLORREF bg = uit::PixelOf(menu, full.left + 1, full.top + 1);
           // The tick is looked for in the first 20 columns only, so the dark text further right
           // cannot pass for it.
           tick = AnyPixel(menu, RECT{full.left, full.top, full.left + 20, full.bottom},
                           [&](COLORREF c) { return c != bg && Darkest(c) < 100; });
           greyIsLight = !AnyPixel(menu, info, [](COLORREF c) { return Darkest(c) < 100; });
           normalIsDark = AnyPixel(menu, RECT{stop.left + 20, stop.top, stop.right, stop.bottom},
                                   [](COLORREF c) { return Darkest(c) < 100; });
         }});
  EXPECT_EQ(hot, kPlay);
  EXPECT_TRUE(highlighted);
  EXPECT_TRUE(tick);
  EXPECT_TRUE(greyIsLight);
  EXPECT_TRUE(normalIsDark);
}

TEST_F(MenuWindow, TheMenuStaysOnTheScreenNearItsPoint) {
  uit::SetScreenSize(400, 300);
  struct Case {
    POINT at;
  };
  // The screen is 400 by 300. At (390, 290) only 10 pixels are left below, too few for the menu,
  // so it has to open upwards with its bottom edge at 290. A negative coordinate has no edge to
  // match and is checked for the screen bounds alone.
  const Case cases[] = {{{390, 290}}, {{0, 0}}, {{-50, -40}}, {{399, 10}}, {{10, 299}}};
  for (const Case& c : cases) {
    RECT r{};
    Track({[&](HWND menu) { GetWindowRect(menu, &r); }}, TPM_RETURNCMD, c.at);
    SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, 400);
    EXPECT_LE(r.bottom, 300);
    // A corner at the point where the point is on the screen.
    if (c.at.x >= 0) {
      EXPECT_TRUE(r.left == c.at.x || r.right == c.at.x);
    }
    if (c.at.y >= 0) {
      EXPECT_TRUE(r.top == c.at.y || r.bottom == c.at.y);
    }
  }
}

TEST_F(MenuWindow, AChooserStillAnswersAndHeadlessWithoutTheSwitchItIsDismissed) {
  int turns = 0;
  uit::SetMenuWindowObserver(Scripted({}, [](HWND m) { SendMessageW(m, WM_CANCELMODE, 0, 0); }, &turns));
  uit::SetMenuChooser([](const std::vector<uit::MenuItemView>&, POINT) { return UINT_PTR{0xC07}; });
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 0, 0, 0, owner_, nullptr), 0xC07);
  uit::SetMenuChooser(nullptr);
  uit::UseMenuWindows(false);
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 0, 0, 0, owner_, nullptr), 0);
  // The observer was set during both calls and never ran: neither the chooser's answer nor the
  // dismissal opened a window.
  EXPECT_EQ(turns, 0);
}

}  // namespace
