/*
 * Checks the bar's context menu as a user would see it and the mapping from menu ids to control
 * commands. Shown builds a menu for a given state, lets TrackPopupMenu present it to a chooser
 * that records the items, and returns the record. The tests then compare order, flags and links
 * against it, so they depend on positions: without links the menu has 12 entries.
 */
#include "zeptractrl/bar/barmenu.h"

#include <gtest/gtest.h>

#include "platform/ui/ui.h"
#include "platform/ui/uitest.h"
#include "zeptractrl/bar/barids.h"

namespace {

using platform::ui::test::MenuItemView;

// The items TrackPopupMenu shows for `state`.
std::vector<MenuItemView> Shown(const ContextMenuState& state) {
  std::vector<MenuItemView> seen;
  // The chooser stands in for the user: it copies the items and returns 0, which dismisses the
  // menu without a choice.
  platform::ui::test::SetMenuChooser([&](const std::vector<MenuItemView>& items, POINT) {
    seen = items;
    return UINT_PTR{0};
  });
  HMENU menu = BuildContextMenu(state);
  EXPECT_NE(nullptr, menu);
  TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, GetDesktopWindow(), nullptr);
  DestroyMenu(menu);
  // The chooser refers to the local `seen`, so it has to be removed before this function returns.
  platform::ui::test::SetMenuChooser(nullptr);
  return seen;
}

bool Separator(const MenuItemView& item) { return (item.flags & MF_SEPARATOR) != 0; }

TEST(BarMenuTest, ItemsInOrderWithoutLinks) {
  ContextMenuState state;
  state.hasChannel = true;
  const auto items = Shown(state);
  const struct {
    UINT_PTR id;
    const wchar_t* text;
  } expected[] = {
      {0xC02, L"&Infomations ..."}, {0xC04, L"P&rogram Parade ..."}, {0xC05, L"&Update Infomations"},
      {0xC06, L"&Full Screen"},     {0, nullptr},                    {0xC07, L"&Play"},
      {0xC08, L"&Stop"},            {0xC09, L"&Mute"},               {0xC0A, L"Volume &Up"},
      {0xC0B, L"Volume &Down"},     {0, nullptr},                    {0xC03, L"&About ZEPTRA ..."},
  };
  ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // A null text in the table marks a separator, whose id is not compared.
    if (expected[i].text == nullptr) {
      EXPECT_TRUE(Separator(items[i])) << i;
      continue;
    }
    EXPECT_EQ(expected[i].id, items[i].id) << i;
    EXPECT_EQ(expected[i].text, items[i].text) << i;
  }
}

TEST(BarMenuTest, StatesGrayAndCheckItems) {
  // A missing id is reported as a failure and yields zero flags, so the remaining checks still
  // run.
  auto flagsOf = [](const std::vector<MenuItemView>& items, UINT_PTR id) {
    for (const auto& i : items)
      if (!Separator(i) && i.id == id) return i.flags;
    ADD_FAILURE() << "no item " << id;
    return UINT{0};
  };
  struct Case {
    bool fullScreen, hasChannel, playing, muted;
    // The information items are gray without a channel and also in full screen, as the third row
    // shows, where a channel is present. Play is gray while playing and Stop while not playing.
    bool infoGrayed, fullChecked, playGrayed, stopGrayed, muteChecked;
  } cases[] = {
      {false, true, false, false, false, false, false, true, false},
      {false, false, false, false, true, false, false, true, false},
      {true, true, true, true, true, true, true, false, true},
      {false, true, true, false, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    ContextMenuState s;
    s.fullScreen = c.fullScreen;
    s.hasChannel = c.hasChannel;
    s.playing = c.playing;
    s.muted = c.muted;
    const auto items = Shown(s);
    EXPECT_EQ(c.infoGrayed, (flagsOf(items, 0xC02) & MF_GRAYED) != 0);
    EXPECT_EQ(c.infoGrayed, (flagsOf(items, 0xC04) & MF_GRAYED) != 0);
    EXPECT_EQ(0u, flagsOf(items, 0xC05) & (MF_GRAYED | MF_CHECKED));
    EXPECT_EQ(c.fullChecked, (flagsOf(items, 0xC06) & MF_CHECKED) != 0);
    EXPECT_EQ(c.playGrayed, (flagsOf(items, 0xC07) & MF_GRAYED) != 0);
    EXPECT_EQ(c.stopGrayed, (flagsOf(items, 0xC08) & MF_GRAYED) != 0);
    EXPECT_EQ(c.muteChecked, (flagsOf(items, 0xC09) & MF_CHECKED) != 0);
  }
}

TEST(BarMenuTest, LinksFollowTheirSeparator) {
  ContextMenuState state;
  state.linkTitles = {L"Home", L"Forum"};
  const auto items = Shown(state);
  // The 12 entries of the plain menu, two links and one more separator make 15. The links take
  // positions 11 and 12, which pushes About from 11 to 14.
  ASSERT_EQ(15u, items.size());
  EXPECT_TRUE(Separator(items[10]));
  EXPECT_EQ(UINT_PTR{0x1400}, items[11].id);
  EXPECT_EQ(L"Home", items[11].text);
  EXPECT_EQ(UINT_PTR{0x1401}, items[12].id);
  EXPECT_EQ(L"Forum", items[12].text);
  EXPECT_TRUE(Separator(items[13]));
  EXPECT_EQ(UINT_PTR{0xC03}, items[14].id);
}

TEST(BarMenuTest, LinkItemsAreBounded) {
  ContextMenuState state;
  state.linkTitles.assign(5000, L"x");
  const auto items = Shown(state);
  // Of the 5000 titles just kMaxMenuLinks get an item; the added 1 is the separator that comes
  // with links.
  EXPECT_EQ(12u + bar::kMaxMenuLinks + 1, items.size());
}

TEST(BarMenuTest, MenuCommandsOfTheControlWindow) {
  const struct {
    // The volume, mute, play and stop items have a command for the control window. Items the bar
    // handles itself, link ids and 0 give -1.
    UINT id;
    int command;
  } cases[] = {{0xC07, 0}, {0xC08, 2}, {0xC09, 3}, {0xC0A, 5}, {0xC0B, 6},
               {0xC02, -1}, {0xC06, -1}, {0x1400, -1}, {0, -1}};
  for (const auto& c : cases) EXPECT_EQ(c.command, ControlCommandOfMenu(c.id)) << std::hex << c.id;
}

}  // namespace
