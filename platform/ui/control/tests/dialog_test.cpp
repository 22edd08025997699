#include "platform/ui/control/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ui/control/dialogitems.h"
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

// The dialog paints a light face under its items' dark text (without one a
// screen shows black there, and the labels vanish).
TEST_F(DialogTest, TheFaceIsLightWhereNoItemIs) {
  CDialogWindow d;
  ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220}, Items()));
  d.Show(true);
  platform::ui::test::Pump();
  const COLORREF face = platform::ui::test::PixelOf(d.Hwnd(), 205, 110);
  EXPECT_EQ(0xC0C0C0u, face);
  d.Destroy();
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

// The keys a person uses in a dialog: Escape cancels, Enter is OK, or the
// focused push button's command; neither reaches an edit box as a
// character.
TEST_F(DialogTest, EscapeCancelsAndEnterIsOkOrTheFocusedButton) {
  std::vector<CDialogWindow::Item> items = Items();
  items.push_back({CDialogWindow::Item::kEditBox, 210, L"ab", RECT{10, 100, 200, 120}});
  struct Case {
    const char* name;
    int focus;  // the item with the focus, 0: the one the dialog chose
    WPARAM key;
    int result;
  } cases[] = {
      {"escape", 0, VK_ESCAPE, IDCANCEL},       {"enter", 0, VK_RETURN, IDOK},
      {"enter in the edit box", 210, VK_RETURN, IDOK}, {"escape in the edit box", 210, VK_ESCAPE, IDCANCEL},
      {"enter on Cancel", IDCANCEL, VK_RETURN, IDCANCEL}, {"enter on OK", IDOK, VK_RETURN, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDialogWindow d;
    ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220}, items));
    dialogtest::SetModalObserver([&](HWND dialog) {
      if (c.focus) SetFocus(GetDlgItem(dialog, c.focus));
      // As from the screen: the key and its character.
      platform::ui::test::Key(WM_KEYDOWN, c.key);
      platform::ui::test::Key(WM_CHAR, c.key == VK_RETURN ? L'\r' : 0x1B);
      platform::ui::test::Key(WM_KEYUP, c.key);
    });
    EXPECT_EQ(c.result, d.RunModal());
    EXPECT_EQ(L"ab", d.ItemText(210));
  }
}

// Shown modally, the first item that takes the focus has it: keys work at
// once.
TEST_F(DialogTest, AModalDialogGivesTheFocusToItsFirstItem) {
  CDialogWindow d;
  ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220}, Items()));
  HWND focused = nullptr;
  dialogtest::SetModalObserver([&](HWND dialog) {
    focused = GetFocus();
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  SetFocus(nullptr);
  d.RunModal();
  EXPECT_EQ(focused, GetDlgItem(d.Hwnd(), IDOK));  // the statics take no focus
}

// A dialog with an owner is a captioned window centred on the owner's
// top-level window (also when given one of its child windows), kept on the
// screen; without an owner it stays where it was asked to be.
TEST_F(DialogTest, ADialogIsCentredOnItsOwnerAndKeptOnTheScreen) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = L"DialogTestOwner";
  RegisterClassW(&wc);
  struct Case {
    RECT owner;
    RECT want;
  } cases[] = {
      {RECT{100, 100, 500, 400}, RECT{190, 190, 410, 310}},  // 220 x 120 in the middle
      {RECT{-300, -200, -100, -100}, RECT{0, 0, 220, 120}},   // off the screen's corner
      {RECT{900, 700, 1100, 900}, RECT{804, 648, 1024, 768}},  // past the other corner (1024 x 768)
  };
  for (const Case& c : cases) {
    HWND owner = CreateWindowExW(0, L"DialogTestOwner", L"", WS_OVERLAPPED, c.owner.left, c.owner.top,
                                 c.owner.right - c.owner.left, c.owner.bottom - c.owner.top, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    HWND child = CreateWindowExW(0, L"DialogTestOwner", L"", WS_CHILD, 5, 5, 10, 10, owner, nullptr, nullptr, nullptr);
    CDialogWindow d;
    ASSERT_TRUE(d.Create(child, L"Title", RECT{0, 0, 220, 120}, Items()));
    RECT r{};
    GetWindowRect(d.Hwnd(), &r);
    EXPECT_EQ(c.want.left, r.left);
    EXPECT_EQ(c.want.top, r.top);
    EXPECT_EQ(c.want.right, r.right);
    EXPECT_EQ(c.want.bottom, r.bottom);
    EXPECT_EQ(owner, GetParent(d.Hwnd()));  // owned by the top-level window
    EXPECT_TRUE(GetWindowLongPtrW(d.Hwnd(), GWL_STYLE) & WS_CAPTION);
    d.Destroy();
    DestroyWindow(owner);
  }
  CDialogWindow alone;
  ASSERT_TRUE(alone.Create(nullptr, L"Title", RECT{100, 100, 320, 220}, Items()));
  RECT r{};
  GetWindowRect(alone.Hwnd(), &r);
  EXPECT_EQ(100, r.left);
  EXPECT_EQ(100, r.top);
  alone.Destroy();
  UnregisterClassW(L"DialogTestOwner", nullptr);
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

namespace {

// A dialog that keeps the notifications of its items.
class RecordingDialog : public CDialogWindow {
 public:
  std::vector<std::pair<int, WORD>> notes;

 protected:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND) notes.emplace_back(LOWORD(wParam), HIWORD(wParam));
    return CDialogWindow::OnMessage(message, wParam, lParam);
  }
};

using Note = std::pair<int, WORD>;

void Type(const std::wstring& text) {
  for (wchar_t c : text) platform::ui::test::Key(WM_CHAR, static_cast<WPARAM>(c));
  platform::ui::test::Pump();
}

void Press(WPARAM key) {
  platform::ui::test::Key(WM_KEYDOWN, key);
  platform::ui::test::Key(WM_KEYUP, key);
  platform::ui::test::Pump();
}

size_t CaretOf(HWND edit) { return LOWORD(static_cast<uintptr_t>(SendMessageW(edit, EM_GETSEL, 0, 0))); }

TEST_F(DialogTest, ACheckBoxTurnsOverOnAClickOrTheSpaceKey) {
  RecordingDialog d;
  ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220},
                       {{CDialogWindow::Item::kCheckBox, 301, L"Mute", RECT{10, 10, 150, 30}}}));
  d.Show(true);
  HWND box = GetDlgItem(d.Hwnd(), 301);
  ASSERT_NE(nullptr, box);
  EXPECT_FALSE(d.IsItemChecked(301));
  platform::ui::test::ClickIn(box, 5, 5);
  platform::ui::test::Pump();
  EXPECT_TRUE(d.IsItemChecked(301));
  EXPECT_EQ(std::vector<Note>{Note(301, BN_CLICKED)}, d.notes);
  // Pressed inside and released outside: nothing.
  platform::ui::test::MouseButtonIn(box, WM_LBUTTONDOWN, 5, 5);
  platform::ui::test::MouseButtonIn(d.Hwnd(), WM_LBUTTONUP, 200, 100);
  platform::ui::test::Pump();
  EXPECT_TRUE(d.IsItemChecked(301));
  EXPECT_EQ(1u, d.notes.size());
  Press(VK_SPACE);  // the box has the focus
  EXPECT_FALSE(d.IsItemChecked(301));
  EXPECT_EQ(2u, d.notes.size());
  // Set from outside: no notification.
  EXPECT_TRUE(d.SetItemChecked(301, true));
  EXPECT_TRUE(d.IsItemChecked(301));
  EXPECT_EQ(2u, d.notes.size());
  EXPECT_FALSE(d.SetItemChecked(999, true));
  EXPECT_FALSE(d.IsItemChecked(999));
}

TEST_F(DialogTest, AnEditBoxTakesTypingAtItsCaretUpToItsLimit) {
  RecordingDialog d;
  ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220},
                       {{CDialogWindow::Item::kEditBox, 302, L"ab", RECT{10, 40, 200, 60}, 5},
                        {CDialogWindow::Item::kNumberBox, 303, L"", RECT{10, 70, 100, 90}, 3},
                        {CDialogWindow::Item::kEditBox, 304, L"", RECT{10, 100, 200, 120}}}));
  d.Show(true);
  HWND edit = GetDlgItem(d.Hwnd(), 302);
  platform::ui::test::ClickIn(edit, 180, 10);  // right of the text: the caret at its end
  platform::ui::test::Pump();
  ASSERT_EQ(edit, GetFocus());
  EXPECT_EQ(2u, CaretOf(edit));
  Type(L"cd");
  EXPECT_EQ(L"abcd", d.ItemText(302));
  Press(VK_BACK);
  EXPECT_EQ(L"abc", d.ItemText(302));
  Press(VK_HOME);
  Type(L"X");
  Press(VK_DELETE);
  EXPECT_EQ(L"Xbc", d.ItemText(302));
  Press(VK_END);
  Type(L"123");  // five characters at most
  EXPECT_EQ(L"Xbc12", d.ItemText(302));
  Type(L"\t\r\x1b\x7f");  // control characters are no text
  EXPECT_EQ(L"Xbc12", d.ItemText(302));
  Press(VK_LEFT);
  Press(VK_LEFT);
  Press(VK_BACK);
  EXPECT_EQ(L"Xb12", d.ItemText(302));
  EXPECT_EQ(2u, CaretOf(edit));
  platform::ui::test::ClickIn(edit, 0, 10);  // at the left edge: the caret before the text
  platform::ui::test::Pump();
  EXPECT_EQ(0u, CaretOf(edit));
  Press(VK_BACK);
  EXPECT_EQ(L"Xb12", d.ItemText(302));
  size_t changes = 0;
  for (const Note& n : d.notes) changes += (n == Note(302, EN_CHANGE)) ? 1 : 0;
  EXPECT_EQ(8u, changes);
  // Text set from outside is kept whole; the caret goes to its end.
  EXPECT_TRUE(d.SetItemText(302, L"longer text"));
  Type(L"!");
  EXPECT_EQ(L"longer text", d.ItemText(302));
  EXPECT_TRUE(d.SetItemText(302, L"new"));
  Type(L"!");
  EXPECT_EQ(L"new!", d.ItemText(302));

  // The number box takes digits only.
  HWND number = GetDlgItem(d.Hwnd(), 303);
  platform::ui::test::ClickIn(number, 5, 5);
  platform::ui::test::Pump();
  Type(L"4x-2 75");
  EXPECT_EQ(L"427", d.ItemText(303));
  EXPECT_EQ(3, static_cast<int>(SendMessageW(number, EM_GETLIMITTEXT, 0, 0)));
  // A box given no limit has the default one.
  EXPECT_EQ(kEditDefaultLimit, static_cast<int>(SendMessageW(GetDlgItem(d.Hwnd(), 304), EM_GETLIMITTEXT, 0, 0)));
}

// A long text is never typed blind: the view follows the caret past the
// right edge, back to the start with Home and to the end with End. Ctrl+A
// selects all, and typing then replaces it.
TEST_F(DialogTest, AnEditBoxsViewFollowsItsCaretAndCtrlASelectsAll) {
  CDialogWindow d;
  ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220},
                       {{CDialogWindow::Item::kEditBox, 302, L"", RECT{10, 40, 110, 60}},
                        {CDialogWindow::Item::kButton, IDOK, L"OK", RECT{10, 70, 90, 95}}}));
  d.Show(true);
  HWND edit = GetDlgItem(d.Hwnd(), 302);
  platform::ui::test::ClickIn(edit, 5, 5);
  platform::ui::test::Pump();
  ASSERT_EQ(edit, GetFocus());
  // The caret's column: the text is dashes, drawn at mid-height, so a dark
  // pixel near the top is the caret's; -1 when it is out of view.
  const auto caretColumn = [&]() {
    InvalidateRect(edit, nullptr, TRUE);
    platform::ui::test::Pump();
    for (int x = 1; x < 99; ++x)
      if (platform::ui::test::PixelOf(edit, x, 3) == 0) return x;
    return -1;
  };
  EXPECT_EQ(2, caretColumn());
  const std::wstring dashes(40, L'-');
  Type(dashes);
  ASSERT_EQ(dashes, d.ItemText(302));
  const int typed = caretColumn();
  EXPECT_GT(typed, 50) << "the caret is not at the view's right end";
  Press(VK_HOME);
  EXPECT_EQ(0u, CaretOf(edit));
  EXPECT_EQ(2, caretColumn());
  Press(VK_END);
  EXPECT_EQ(typed, caretColumn());
  // A click in the scrolled view puts the caret under the pointer.
  platform::ui::test::ClickIn(edit, typed, 10);
  platform::ui::test::Pump();
  EXPECT_EQ(40u, CaretOf(edit));

  platform::ui::test::Key(WM_CHAR, 0x01);  // Ctrl+A
  platform::ui::test::Pump();
  const LRESULT selection = SendMessageW(edit, EM_GETSEL, 0, 0);
  EXPECT_EQ(0, LOWORD(static_cast<uintptr_t>(selection)));
  EXPECT_EQ(40, HIWORD(static_cast<uintptr_t>(selection)));
  InvalidateRect(edit, nullptr, TRUE);
  platform::ui::test::Pump();
  EXPECT_EQ(RGB(0, 120, 215), platform::ui::test::PixelOf(edit, 50, 4)) << "the selection does not show";
  Type(L"x");
  EXPECT_EQ(L"x", d.ItemText(302));
  EXPECT_EQ(1u, CaretOf(edit));
  platform::ui::test::Key(WM_CHAR, 0x01);
  Press(VK_BACK);
  EXPECT_EQ(L"", d.ItemText(302));
}

TEST_F(DialogTest, TheCaretShowsWhileTheBoxHasTheFocus) {
  CDialogWindow d;
  ASSERT_TRUE(d.Create(nullptr, L"Title", RECT{100, 100, 320, 220},
                       {{CDialogWindow::Item::kEditBox, 302, L"", RECT{10, 40, 200, 60}},
                        {CDialogWindow::Item::kButton, IDOK, L"OK", RECT{10, 70, 90, 95}}}));
  d.Show(true);
  HWND edit = GetDlgItem(d.Hwnd(), 302);
  auto caretColumnDark = [&] {
    InvalidateRect(edit, nullptr, TRUE);
    platform::ui::test::Pump();
    return platform::ui::test::PixelOf(edit, 2, 10) != platform::ui::test::PixelOf(edit, 100, 10);
  };
  EXPECT_FALSE(caretColumnDark());
  platform::ui::test::ClickIn(edit, 5, 5);
  platform::ui::test::Pump();
  EXPECT_TRUE(caretColumnDark());
  platform::ui::test::ClickIn(GetDlgItem(d.Hwnd(), IDOK), 5, 5);
  platform::ui::test::Pump();
  EXPECT_FALSE(caretColumnDark());
}

}  // namespace
