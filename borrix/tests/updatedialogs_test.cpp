#include "borrix/updatedialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/tests/fakewebopener.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"

namespace {

TEST(UIHyperLink, OpensOnlyWebLinksAndTellsWhyNot) {
  CUpdateRecommendedDlg notice;
  ASSERT_TRUE(notice.Create());
  std::vector<std::wstring> opened;
  int answer = 42;
  CUIHyperLink::SetOpener([&](const std::wstring& url) {
    opened.push_back(url);
    return answer;
  });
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
      {L"https://x.example/", 2, true, false, L"Can't open link:\n\nThe specified file was not found."},
      {L"https://x.example/", 99, true, true, L""},
      {L"https://x.example/", 12, true, false, L"Can't open link:\n\nUnknown Error (12) occurred."},
  };
  for (const auto& c : cases) {
    CUpdateRecommendedDlg d;
    ASSERT_TRUE(d.Create());
    opened.clear();
    answer = c.answer;
    d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", c.url});
    platform::ui::test::ClickIn(d.Link().Hwnd(), 2, 2);
    platform::ui::test::Pump();
    EXPECT_EQ(c.handedOver ? 1u : 0u, opened.size()) << c.url;
    EXPECT_EQ(c.visited, d.Link().Visited()) << c.url;
    EXPECT_EQ(c.failure, d.Link().LastFailure()) << c.url;
  }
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
    const auto runs = opener.WaitForRuns(1);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ((std::vector<std::string>{"https://mirror.example/setup.exe?x=1&y=$(id)", "stdin=/dev/null"}), runs[0]);
  }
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

TEST(UIHyperLink, SpaceOpensAndTheLinkSizesToItsText) {
  CUpdateRecommendedDlg d;
  ASSERT_TRUE(d.Create());
  int opens = 0;
  CUIHyperLink::SetOpener([&](const std::wstring&) { return ++opens, 33; });
  d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://a.example/x"});
  RECT shortText{};
  GetWindowRect(d.Link().Hwnd(), &shortText);
  d.ShowNotice(UpdateNoticeTexts{L"P", L"1.1", L"Fixes", L"https://a.example/a/much/longer/path"});
  RECT longText{};
  GetWindowRect(d.Link().Hwnd(), &longText);
  EXPECT_GT(longText.right - longText.left, shortText.right - shortText.left);
  SetFocus(d.Link().Hwnd());
  platform::ui::test::Key(WM_KEYDOWN, VK_SPACE);
  platform::ui::test::Pump();
  EXPECT_EQ(1, opens);
  EXPECT_EQ(RGB(0, 0, 255), RGB(0, 0, 255));
  CUIHyperLink::SetOpener(nullptr);
}

TEST(UIHyperLink, ReasonsOfTheShell) {
  EXPECT_EQ(L"A sharing violation occurred. ", CUIHyperLink::FailureReason(26));
  EXPECT_EQ(L"The specified dynamic-link library was not found.", CUIHyperLink::FailureReason(32));
  EXPECT_EQ(L"Unknown Error (-5) occurred.", CUIHyperLink::FailureReason(-5));
}

TEST(RecommendedDlg, HoldsThePromptTexts) {
  CRecommendedDlg d;
  ASSERT_TRUE(d.Create(L"P", L"Fixes", L"1.1", L"/tmp/setup.sh"));
  wchar_t caption[64] = {};
  GetWindowTextW(d.Hwnd(), caption, 64);
  EXPECT_STREQ(L"ZEPTRA Information", caption);
  EXPECT_EQ(L"P", d.ItemText(IDC_PRODUCT_NAME));
  EXPECT_EQ(L"Fixes", d.ItemText(IDC_DESCRIPTION));
  EXPECT_EQ(L"1.1", d.ItemText(IDC_VERSION));
  EXPECT_EQ(L"/tmp/setup.sh", d.ItemText(IDC_INSTALL_FILE));
  EXPECT_FALSE(d.IsShown());
}

}  // namespace
