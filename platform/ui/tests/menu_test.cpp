/*
 * Checks TrackPopupMenu while a chooser function stands in for the user: it receives the items and
 * the point and returns the command it picks. Both tests track the menu that BarMenu builds, with
 * a grey, a checked, a separator and a plain entry. The outcome is read from the return value or
 * from the WM_COMMAND messages that Pump delivers to the recording owner window.
 */
#include <gtest/gtest.h>

#include "platform/ui/tests/recorder.h"

using namespace uitest;
namespace uit = platform::ui::test;

namespace {

HMENU BarMenu() {
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING | MF_GRAYED, 0xC02, L"&Infomations ...");
  AppendMenuW(m, MF_STRING | MF_CHECKED, 0xC06, L"&Full Screen");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, 0xC07, L"&Play");
  return m;
}

TEST(Menu, TheChoiceIsPostedAsACommand) {
  HWND owner = MakeTop(0, 0, 10, 10);
  HMENU m = BarMenu();
  std::vector<uit::MenuItemView> seen;
  POINT at{};
  uit::SetMenuChooser([&](const std::vector<uit::MenuItemView>& items, POINT p) {
    seen = items;
    at = p;
    return UINT_PTR{0xC07};
  });
  EXPECT_TRUE(TrackPopupMenu(m, TPM_RIGHTBUTTON, 30, 40, 0, owner, nullptr));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].text, L"&Infomations ...");
  EXPECT_TRUE(seen[0].flags & MF_GRAYED);
  EXPECT_TRUE(seen[1].flags & MF_CHECKED);
  EXPECT_TRUE(seen[2].flags & MF_SEPARATOR);
  EXPECT_EQ(at.x, 30);
  // Cleared after the tracking, so the count of 1 below proves that the command is posted and
  // arrives with Pump, not sent from inside TrackPopupMenu.
  Log().clear();
  uit::Pump();
  ASSERT_EQ(Count(owner, WM_COMMAND), 1);
  for (const Logged& l : Log())
    if (l.message == WM_COMMAND) {
      EXPECT_EQ(LOWORD(l.wParam), 0xC07);
    }
  DestroyMenu(m);
}

TEST(Menu, GrayedItemsAndDismissalGiveNoCommand) {
  HWND owner = MakeTop(0, 0, 10, 10);
  HMENU m = BarMenu();
  uit::SetMenuChooser([](const std::vector<uit::MenuItemView>&, POINT) { return UINT_PTR{0xC02}; });
  // The chooser names the grey item, and that counts as no choice: 0 instead of 0xC02.
  EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
  uit::SetMenuChooser(nullptr);
  // Without TPM_RETURNCMD the result only tells that tracking ran, so it is TRUE although nothing
  // was chosen.
  EXPECT_TRUE(TrackPopupMenu(m, 0, 0, 0, 0, owner, nullptr));
  Log().clear();
  uit::Pump();
  EXPECT_EQ(Count(owner, WM_COMMAND), 0);
  // State changes by command.
  EXPECT_EQ(EnableMenuItem(m, 0xC02, MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
  uit::SetMenuChooser([](const std::vector<uit::MenuItemView>&, POINT) { return UINT_PTR{0xC02}; });
  EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0xC02);
  EXPECT_EQ(CheckMenuItem(m, 0xC06, MF_UNCHECKED), MF_CHECKED);
  // An id that is not in the menu gives -1, seen here as an unsigned value.
  EXPECT_EQ(CheckMenuItem(m, 0xBAD, MF_CHECKED), 0xFFFFFFFFu);
  EXPECT_EQ(GetMenuItemCount(m), 4);
  EXPECT_TRUE(DestroyMenu(m));
  EXPECT_EQ(GetMenuItemCount(m), -1);
  EXPECT_FALSE(TrackPopupMenu(m, 0, 0, 0, 0, owner, nullptr));
}

}  // namespace
