#include "platform/ui/control/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"

namespace {

std::vector<CDialogWindow::Item> Items() {
  return {
      {CDialogWindow::Item::kStatic, 202, L"name", RECT{10, 10, 200, 30}},
      {CDialogWindow::Item::kTextBox, 206, L"/tmp/file", RECT{10, 40, 200, 60}},
      {CDialogWindow::Item::kButton, IDOK, L"OK", RECT{10, 70, 90, 95}},
      {CDialogWindow::Item::kButton, IDCANCEL, L"Cancel", RECT{100, 70, 190, 95}},
  };
}

class DialogTest : public ::testing::Test {
 protected:
  ~DialogTest() override { dialogtest::SetModalObserver(nullptr); }
};

TEST_F(DialogTest, ItemsHoldTheirTexts) {
  CDialogWindow d;
  ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220}, Items()));
  EXPECT_FALSE(d.IsShown());
  EXPECT_EQ(L"/tmp/file", d.ItemText(206));
  EXPECT_TRUE(d.SetItemText(202, L"P"));
  EXPECT_EQ(L"P", d.ItemText(202));
  EXPECT_EQ(L"", d.ItemText(999));
  EXPECT_FALSE(d.SetItemText(999, L"x"));
  HWND h = d.Hwnd();
  d.Destroy();
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(DialogTest, ModalRunEndsWithTheClickedButton) {
  struct Case {
    int button;
    int result;
  } cases[] = {{IDOK, IDOK}, {IDCANCEL, IDCANCEL}};
  for (const auto& c : cases) {
    CDialogWindow d;
    ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220}, Items()));
    dialogtest::SetModalObserver([&](HWND dialog) {
      EXPECT_TRUE(IsWindowVisible(dialog));
      platform::ui::test::ClickIn(GetDlgItem(dialog, c.button), 5, 5);
    });
    EXPECT_EQ(c.result, d.RunModal());
    EXPECT_FALSE(d.IsShown());
  }
}

TEST_F(DialogTest, SpaceOnTheFocusedButtonAndCloseAnswer) {
  CDialogWindow d;
  ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220}, Items()));
  dialogtest::SetModalObserver([](HWND dialog) {
    SetFocus(GetDlgItem(dialog, IDOK));
    platform::ui::test::Key(WM_KEYUP, VK_SPACE);
  });
  EXPECT_EQ(IDOK, d.RunModal());
  dialogtest::SetModalObserver([](HWND dialog) { PostMessageW(dialog, WM_CLOSE, 0, 0); });
  EXPECT_EQ(IDCANCEL, d.RunModal());
}

TEST_F(DialogTest, StopCheckEndsAModalRunOnAnotherThread) {
  std::atomic<bool> stop{false};
  std::atomic<HWND> shown{nullptr};
  int result = 0;
  dialogtest::SetModalObserver([&](HWND dialog) { shown = dialog; });
  std::thread t([&] {
    CDialogWindow d;
    ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220}, Items()));
    result = d.RunModal([&] { return stop.load(); });
  });
  for (int i = 0; i < 20000 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(nullptr, shown.load());
  stop = true;
  WakeDialog(shown);
  t.join();
  EXPECT_EQ(IDCANCEL, result);
}

}  // namespace
