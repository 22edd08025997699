/*
 * Drives the update notice's hyperlink and the recommended-update prompt with simulated clicks,
 * keys and mouse moves, then checks what was opened and what was shown. ShowNotice gives the
 * dialog's link its URL; activating the link either hands that URL to the opener or refuses it,
 * and the outcome is read from Visited, LastFailure, the beep count and the message boxes. The
 * opener, the message box answer and the clock are set apart from any one dialog, so a test that
 * replaces them restores them at its end.
 */
#include "borrix/updatedialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/shell/tests/fakewebopener.h"
#include "platform/shell/tests/invisiblemarks.h"
#include "platform/ui/control/dialog.h"
#include "platform/ui/screen.h"
#include "platform/ui/uitest.h"
#include "platform/win32/tick.h"
#include "platform/ui/winuser.h"

namespace {

TEST(UIHyperLink, OpensOnlyWebLinksAndTellsWhyNot) {
  CUpdateRecommendedDlg notice;
  ASSERT_TRUE(notice.Create());
  std::vector<std::wstring> opened;
  // The opener captures this by reference, so one hook can return a different code for each row of
  // the table.
  int answer = 42;
  CUIHyperLink::SetOpener([&](const std::wstring& url) {
    opened.push_back(url);
    return answer;
  });
  // The answers follow ShellExecute's convention: above 32 is success, so 42 and 99 mark the link
  // visited, while 2 and 12 fail. A refused address never reaches the opener, so its answer of 42
  // has no effect and the missing-association text is reported. A code without a text of its own,
  // such as 12, is named by number.
  struct Case {
    const wchar_t* url;
    int answer;
    bool handedOver;
    bool visited;
    const wchar_t* failure;
  } cases[] = {
      {L"https://mirror.example/setup.exe", 42, true, true, L""},
      {L"HTTP://mirror.example/a", 42, true, true, L""},
      {L"file:///etc/passwd", 42, false, false,
       L"Can't open link:\n\nThere is no application associated\nwith the given filename extension."},
      {L"C:\\setup.exe", 42, false, false,
       L"Can't open link:\n\nThere is no application associated\nwith the given filename extension."},
      {L"https://mirror.example/\x202E" L"exe.txt", 42, false, false,
       L"Can't open link:\n\nThere is no application associated\nwith the given filename extension."},
      {L"https://mirror.example/\x2066" L"a\x2069", 42, false, false,
       L"Can't open link:\n\nThere is no application associated\nwith the given filename extension."},
      {L"https://mirror.example/a\x2028" L"b", 42, false, false,
       L"Can't open link:\n\nThere is no application associated\nwith the given filename extension."},
      {L"https://x.example/", 2, true, false, L"Can't open link:\n\nThe specified file was not found."},
      {L"https://x.example/", 99, true, true, L""},
      {L"https://x.example/", 12, true, false, L"Can't open link:\n\nUnknown Error (12) occurred."},
  };
  // A failure beeps and tells the reason in a message box.
  std::vector<std::wstring> boxes;
  // Answers each box in place of a user and records its text for the comparison below.
  platform::ui::test::SetMessageBoxAnswer([&](const std::wstring& text, const std::wstring&, UINT type) {
    EXPECT_EQ(MB_ICONEXCLAMATION, type & MB_ICONEXCLAMATION);
    boxes.push_back(text);
    return IDOK;
  });
  for (const auto& c : cases) {
    // A new dialog for each row, so Visited and LastFailure can't carry over from the row before.
    CUpdateRecommendedDlg d;
    ASSERT_TRUE(d.Create());
    opened.clear();
    boxes.clear();
    answer = c.answer;
    // The count is a running total, so it is taken before the click and compared as a difference.
    const int beeps = platform::ui::screen::BeepCount();
    d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", c.url});
    platform::ui::test::ClickIn(d.Link().Hwnd(), 2, 2);
    platform::ui::test::Pump();
    EXPECT_EQ(c.handedOver ? 1u : 0u, opened.size()) << c.url;
    EXPECT_EQ(c.visited, d.Link().Visited()) << c.url;
    EXPECT_EQ(c.failure, d.Link().LastFailure()) << c.url;
    // An empty expected text means success; otherwise there must be exactly one beep and one box
    // holding the same text as LastFailure.
    const bool failed = c.failure[0] != L'\0';
    EXPECT_EQ(failed ? 1 : 0, platform::ui::screen::BeepCount() - beeps) << c.url;
    EXPECT_EQ(failed ? std::vector<std::wstring>{c.failure} : std::vector<std::wstring>{}, boxes) << c.url;
  }
  // Both hooks capture locals of this test by reference, so they must be removed before it
  // returns.
  platform::ui::test::SetMessageBoxAnswer(nullptr);
  CUIHyperLink::SetOpener(nullptr);
}

// The notice's link refuses every invisible direction or format mark the
// other link checks refuse, with the same message; its neighbours open.
TEST(UIHyperLink, TheNoticesLinkRefusesInvisibleMarks) {
  std::vector<std::wstring> opened;
  CUIHyperLink::SetOpener([&](const std::wstring& url) {
    opened.push_back(url);
    return 42;
  });
  std::vector<std::wstring> boxes;
  platform::ui::test::SetMessageBoxAnswer([&](const std::wstring& text, const std::wstring&, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  for (const InvisibleMarkCase& c : kInvisibleMarkCases) {
    CUpdateRecommendedDlg d;
    ASSERT_TRUE(d.Create());
    opened.clear();
    boxes.clear();
    // The mark stands right before the file name, the place where a direction override would
    // change how the name reads.
    const std::wstring url = L"https://mirror.example/" + std::wstring(1, static_cast<wchar_t>(c.code)) + L"exe.txt";
    d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", url});
    platform::ui::test::ClickIn(d.Link().Hwnd(), 2, 2);
    platform::ui::test::Pump();
    // One flag decides three results: a refused mark gives no opening, no visited state and one
    // box; an allowed one gives one opening, a visited link and no box.
    EXPECT_EQ(c.refused ? 0u : 1u, opened.size()) << std::hex << c.code;
    EXPECT_EQ(!c.refused, d.Link().Visited()) << std::hex << c.code;
    EXPECT_EQ(c.refused ? 1u : 0u, boxes.size()) << std::hex << c.code;
  }
  platform::ui::test::SetMessageBoxAnswer(nullptr);
  CUIHyperLink::SetOpener(nullptr);
}

// Without an opener hook the link goes to the desktop's web opener; without
// one on the system the reason is the missing association.
TEST(UIHyperLink, TheLinkReachesTheDesktopsWebOpener) {
  {
    FakeWebOpener opener;
    ASSERT_TRUE(opener.Ready());
    CUpdateRecommendedDlg d;
    ASSERT_TRUE(d.Create());
    d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://mirror.example/setup.exe?x=1&y=$(id)"});
    platform::ui::test::ClickIn(d.Link().Hwnd(), 2, 2);
    platform::ui::test::Pump();
    EXPECT_TRUE(d.Link().Visited());
    // The opener's run is waited for before it is inspected, since Visited alone doesn't show that
    // the run has been recorded.
    const auto runs = opener.WaitForRuns(1);
    ASSERT_EQ(1u, runs.size());
    // The ampersand and $(id) must arrive unchanged in a single argument, which shows that no
    // shell expanded the URL on the way.
    EXPECT_EQ((std::vector<std::string>{"https://mirror.example/setup.exe?x=1&y=$(id)", "stdin=/dev/null"}), runs[0]);
  }
  // The first FakeWebOpener was destroyed at the end of the block above, so this one alone is in
  // force.
  FakeWebOpener none(false);
  ASSERT_TRUE(none.Ready());
  CUpdateRecommendedDlg d;
  ASSERT_TRUE(d.Create());
  d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://mirror.example/"});
  platform::ui::test::ClickIn(d.Link().Hwnd(), 2, 2);
  platform::ui::test::Pump();
  EXPECT_FALSE(d.Link().Visited());
  EXPECT_EQ(L"Can't open link:\n\nThere is no application associated\nwith the given filename extension.",
            d.Link().LastFailure());
}

// Resting the mouse on the link shows its URL in a tooltip (none without
// a URL); the cursor over it is the hand.
TEST(UIHyperLink, TooltipWithTheUrlAndTheHandCursor) {
  // With the clock frozen, the tooltip's delay passes only through Advance, so the hidden and
  // visible checks below don't depend on how fast the test runs.
  platform::testclock::Freeze();
  CUpdateRecommendedDlg d;
  ASSERT_TRUE(d.Create());
  d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://a.example/x"});
  HWND tip = d.Link().Tooltip();
  ASSERT_NE(nullptr, tip);
  EXPECT_EQ(1, static_cast<int>(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0)));
  // The tip's text is the link's address, following it.
  auto tipText = [&] {
    // A tool is identified by its owner window together with its id, here the dialog and the
    // link's handle. The 256 passed with the message is the room in this buffer.
    wchar_t text[256] = {};
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = d.Hwnd();
    ti.uId = reinterpret_cast<UINT_PTR>(d.Link().Hwnd());
    ti.lpszText = text;
    SendMessageW(tip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&ti));
    return std::wstring(text);
  };
  EXPECT_EQ(L"https://a.example/x", tipText());
  // A second notice on the same dialog must change the text of the existing tip.
  d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://b.example/y"});
  EXPECT_EQ(L"https://b.example/y", tipText());
  platform::ui::test::MouseMoveIn(d.Link().Hwnd(), 3, 3);
  platform::ui::test::Pump();
  // The mouse is over the link but no time has passed, so the tip must still be hidden.
  EXPECT_FALSE(IsWindowVisible(tip));
  platform::testclock::Advance(600);
  platform::ui::test::Pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  // Clearing the URL must also take down a tip that is already showing.
  d.Link().SetURL(L"");
  platform::ui::test::Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  EXPECT_EQ(L"", tipText());
  platform::ui::test::MouseMove(0, 0);
  platform::ui::test::Pump();

  // Cleared first, so a cursor found afterwards must have been set by the WM_SETCURSOR message,
  // whose lParam carries the hit-test code in the low word and the mouse message in the high word.
  SetCursor(nullptr);
  SendMessageW(d.Link().Hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(d.Link().Hwnd()),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  // Without this check, a LoadCursorW that returned null would make the next comparison pass with
  // no cursor set.
  EXPECT_NE(nullptr, GetCursor());
  EXPECT_EQ(LoadCursorW(nullptr, IDC_HAND), GetCursor());
  SetCursor(nullptr);
  platform::testclock::Thaw();
}

// A link made centred keeps its centre as it sizes itself to its text; one
// made plain keeps its left edge.
TEST(UIHyperLink, ACentredLinkKeepsItsCentre) {
  CDialogWindow parent;
  ASSERT_TRUE(parent.Create(nullptr, L"", RECT{0, 0, 400, 100}, {}));
  for (const bool centred : {true, false}) {
    CUIHyperLink link;
    // The rectangle runs from 100 to 300, so its centre is 200. A text 40 wide should put a
    // centred link's left edge at 180 and leave a plain link's at 100.
    ASSERT_TRUE(link.Create(parent.Hwnd(), 7, RECT{100, 10, 300, 30}, centred ? CUIHyperLink::kCentred : 0));
    for (const wchar_t* text : {L"ab", L"a much longer text than that"}) {
      link.SetText(text);
      RECT r{};
      GetWindowRect(link.Hwnd(), &r);
      // GetWindowRect reports screen coordinates, while the expected positions are relative to the
      // parent's client area.
      POINT tl{r.left, r.top};
      ScreenToClient(parent.Hwnd(), &tl);
      const LONG width = r.right - r.left;
      EXPECT_GT(width, 0) << text;
      if (centred) {
        // Halving an odd width drops half a pixel, hence the tolerance of 1.
        EXPECT_NEAR(200, tl.x + width / 2, 1) << text;
      } else {
        EXPECT_EQ(100, tl.x) << text;
      }
      EXPECT_EQ(10, tl.y) << text;
    }
  }
}

TEST(UIHyperLink, SpaceOpensAndTheLinkSizesToItsText) {
  CUpdateRecommendedDlg d;
  ASSERT_TRUE(d.Create());
  int opens = 0;
  // Returns 33, the lowest code that counts as success, and counts the openings.
  CUIHyperLink::SetOpener([&](const std::wstring&) { return ++opens, 33; });
  d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://a.example/x"});
  RECT shortText{};
  GetWindowRect(d.Link().Hwnd(), &shortText);
  d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://a.example/a/much/longer/path"});
  RECT longText{};
  GetWindowRect(d.Link().Hwnd(), &longText);
  EXPECT_GT(longText.right - longText.left, shortText.right - shortText.left);
  // Key messages go to the window with the focus, so the link must hold it before the space key is
  // sent.
  SetFocus(d.Link().Hwnd());
  platform::ui::test::Key(WM_KEYDOWN, VK_SPACE);
  platform::ui::test::Pump();
  EXPECT_EQ(1, opens);
  CUIHyperLink::SetOpener(nullptr);
}

// The link's text is drawn in blue (RGB 0, 0, 255) on the dialog's own
// background: its ink is blue, possibly blended with the background at the
// glyphs' edges, and nothing of it is black or any other colour.
TEST(UIHyperLink, TheTextIsBlue) {
  CUpdateRecommendedDlg d;
  ASSERT_TRUE(d.Create());
  d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://a.example/WWW"});
  platform::ui::test::Pump();
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  ASSERT_TRUE(platform::ui::test::ReadPixels(d.Link().Hwnd(), &rgba, &width, &height));
  ASSERT_GT(width * height, 0);
  // The background: the most common colour.
  std::map<uint32_t, int> counts;
  // Packs red, green and blue into one key with red in the low byte, leaving out the fourth byte
  // of the pixel; the unpacking below relies on that order.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) ++counts[rgba[i] | rgba[i + 1] << 8 | rgba[i + 2] << 16];
  uint32_t background = 0;
  int most = 0;
  for (const auto& [colour, n] : counts)
    if (n > most) most = n, background = colour;
  const int bgR = background & 0xFF, bgG = (background >> 8) & 0xFF, bgB = (background >> 16) & 0xFF;
  int ink = 0, blue = 0, other = 0;
  std::string firstOther;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
    // What remains after this is ink: every pixel that differs from the background in at least one
    // channel.
    if (r == bgR && g == bgG && b == bgB) continue;
    ++ink;
    // A blend of blue and the background: red and green fall towards 0
    // while blue stays at the background's or above.
    if (r > bgR || g > bgG || b < std::min(bgB, 255 - 8)) {
      // On a grey background of 192 a half blend of (96, 96, 223) is accepted, but black ends up
      // here because its blue of 0 is below 192. On white the floor is 247, so a blue of 250 still
      // passes. The first such colour is kept for the failure message.
      if (other++ == 0) firstOther = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    }
    // Counts nearly pure blue, so that a text made only of pale blends would not pass.
    if (r < 64 && g < 64 && b > 191) ++blue;
  }
  // A link that drew nothing would have no wrong colours either, so some ink is required before
  // that count means anything.
  EXPECT_GT(ink, 10);
  EXPECT_GT(blue, 0);
  EXPECT_EQ(0, other) << "first: " << firstOther;
}

TEST(UIHyperLink, ReasonsOfTheShell) {
  // In ShellExecute's codes 26 is SE_ERR_SHARE and 32 is SE_ERR_DLLNOTFOUND, the highest failure
  // value. The trailing space in the first text is part of what is compared.
  EXPECT_EQ(L"A sharing violation occurred. ", CUIHyperLink::FailureReason(26));
  EXPECT_EQ(L"The specified dynamic-link library was not found.", CUIHyperLink::FailureReason(32));
  EXPECT_EQ(L"Unknown Error (-5) occurred.", CUIHyperLink::FailureReason(-5));
}

TEST(RecommendedDlg, HoldsThePromptTexts) {
  CRecommendedDlg d;
  // Create takes the description before the version. All four arguments are plain texts, so a
  // swapped pair would still compile; the checks by item id below catch it.
  ASSERT_TRUE(d.Create(L"P", L"Fixes", L"1.1", L"/tmp/setup.sh"));
  wchar_t caption[64] = {};
  GetWindowTextW(d.Hwnd(), caption, 64);
  EXPECT_STREQ(L"ZEPTRA Information", caption);
  EXPECT_EQ(L"P", d.ItemText(IDC_PRODUCT_NAME));
  EXPECT_EQ(L"Fixes", d.ItemText(IDC_DESCRIPTION));
  EXPECT_EQ(L"1.1", d.ItemText(IDC_VERSION));
  EXPECT_EQ(L"/tmp/setup.sh", d.ItemText(IDC_INSTALL_FILE));
  // Create fills the dialog but must leave it hidden.
  EXPECT_FALSE(d.IsShown());
}

}  // namespace
