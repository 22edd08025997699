// The property page reads the first control and writes every control.
#include "zeptractrl/ctrl/proppage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/control/dialog.h"
#include "platform/ui/control/dialogitems.h"
#include "platform/ui/resource.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"
#include "platform/win32/text.h"
#include "shared/iqkpropertypage.h"
#include "shared/pooled.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/bar/mediaplayer.h"
#include "zeptractrl/bar/tests/fakesession.h"
#include "zeptractrl/ctrl/proppagedlg.h"
#include "zeptractrl/ctrl/zeptractrlctrl.h"

namespace {

TEST(PropPage, ReadsTheFirstControlAndAppliesToEvery) {
  CQKPtr<CZEPTRACTRLCtrl> first = CreatePooled<CZEPTRACTRLCtrl>(std::make_unique<FakeSession>());
  CQKPtr<CZEPTRACTRLCtrl> second = CreatePooled<CZEPTRACTRLCtrl>(std::make_unique<FakeSession>());
  // The page holds whole volumes: 42.7 is read as 42, and Apply then writes 42.0 even to the
  // control it was read from.
  first->SetVolume(42.7);
  first->SetMute(true);
  first->SetChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.1:7000");
  first->SetWaitingPage(L"http://example.com/w.htm");
  first->SetControlWnd(false);

  CZEPTRACTRLPropPage page;
  ASSERT_TRUE(page.Open(first.Get()));
  EXPECT_EQ(42u, page.Values().volume);
  EXPECT_TRUE(page.Values().mute);
  EXPECT_FALSE(page.Values().controlWnd);
  // Not set above, so this is the control's own default.
  EXPECT_TRUE(page.Values().autoStart);
  EXPECT_EQ(L"http://example.com/w.htm", page.Values().waitingPage);

  // Values gives access to the page's own copy; nothing reaches a control before Apply.
  page.Values().channelUrl = L"ZEPTRA://LIVE/C=TCP:10.0.0.9:7000";
  page.Values().fullScreen = true;
  // Apply writes the full set and not only the two edited fields, so the second control also takes
  // over the volume, mute, bar setting and waiting page of the first.
  ASSERT_TRUE(page.Apply({first.Get(), second.Get()}));
  for (CZEPTRACTRLCtrl* c : {first.Get(), second.Get()}) {
    EXPECT_EQ(L"ZEPTRA://LIVE/C=TCP:10.0.0.9:7000", c->GetChannelUrl());
    EXPECT_EQ(42.0, c->GetVolume());
    EXPECT_TRUE(c->GetMute());  // written after the volume
    EXPECT_TRUE(c->GetFullScreen());
    EXPECT_FALSE(c->GetControlWnd());
    EXPECT_EQ(L"http://example.com/w.htm", c->GetWaitingPage());
  }
  first->Close();
  second->Close();
  EXPECT_FALSE(page.Open(first.Get()));  // a closed control answers nothing
  EXPECT_FALSE(page.Open(nullptr));
}

// Drives the real dialog by clicks and keys over two controls without windows. ShowModal returns
// only when the dialog has closed, so the observer has to be set before it and has to close the
// dialog itself.
class PropPageDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = CreatePooled<CZEPTRACTRLCtrl>(std::make_unique<FakeSession>());
    second_ = CreatePooled<CZEPTRACTRLCtrl>(std::make_unique<FakeSession>());
    first_->SetVolume(40);
    first_->SetChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.1:7000");
    page_ = CreatePooled<CZEPTRACTRLPropPageObject>();
  }
  void TearDown() override {
    // The observer goes first, as it may hold references into the test; the page is released
    // before its controls are closed.
    dialogtest::SetModalObserver(nullptr);
    page_ = nullptr;
    first_->Close();
    second_->Close();
  }
  // Kept out of SetUp because one test needs the page before it has controls, and with a closed
  // one.
  void Objects() {
    IQKControl* controls[] = {first_.Get(), second_.Get()};
    ASSERT_EQ(S_OK, page_->SetObjects(2, controls));
  }
  // In an edit box x decides where the caret lands, which the key helpers below then work from.
  static void Click(HWND dialog, int id, int x = 5) {
    platform::ui::test::ClickIn(GetDlgItem(dialog, id), x, 5);
    platform::ui::test::Pump();
  }
  // No window is named here, so a test has to click into the box before typing.
  static void Type(const std::wstring& text) {
    for (wchar_t c : text) platform::ui::test::Key(WM_CHAR, static_cast<WPARAM>(c));
    platform::ui::test::Pump();
  }
  // 0x08 is the character a backspace key sends; each one removes the character before the caret.
  static void Backspace(int times) {
    for (int i = 0; i < times; ++i) platform::ui::test::Key(WM_CHAR, 0x08);
    platform::ui::test::Pump();
  }

  CQKPtr<CZEPTRACTRLCtrl> first_, second_;
  CQKPtr<CZEPTRACTRLPropPageObject> page_;
};

// Edited through input: Apply writes every control and keeps the dialog,
// Cancel writes nothing more.
TEST_F(PropPageDialog, ApplyWritesEveryControlAndCancelNothingMore) {
  Objects();
  using P = CZEPTRACTRLPropPage;
  dialogtest::SetModalObserver([this](HWND dialog) {
    // The dialog opens with the values of the first control, here the defaults for these two
    // boxes.
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, P::IDC_AUTOSTART), BM_GETCHECK, 0, 0), LRESULT{BST_CHECKED});
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, P::IDC_FULLSCREEN), BM_GETCHECK, 0, 0), LRESULT{BST_UNCHECKED});
    // A click turns a box over: full screen and mute go on, auto start goes off.
    Click(dialog, P::IDC_FULLSCREEN);
    Click(dialog, P::IDC_AUTOSTART);
    Click(dialog, P::IDC_MUTE);
    Click(dialog, P::IDC_VOLUME, 75);  // the caret after "40"
    Backspace(2);
    // The x is not taken by the volume box, so the text becomes 75.
    Type(L"7x5");
    Click(dialog, P::IDC_CHANNELURL, 200);
    // Removes the port, 7000, from the end of the address; the text typed next puts 8000 there.
    Backspace(4);
    Type(L"8000");
    Click(dialog, CZEPTRACTRLPropPageDlg::IDC_APPLY);
    EXPECT_TRUE(IsWindowVisible(dialog));
    // The second control had no address or volume of its own set, so matching values show that
    // Apply reached it as well.
    for (CZEPTRACTRLCtrl* c : {first_.Get(), second_.Get()}) {
      EXPECT_TRUE(c->GetFullScreen());
      EXPECT_FALSE(c->GetAutoStart());
      EXPECT_TRUE(c->GetMute());
      EXPECT_EQ(75.0, c->GetVolume());
      EXPECT_EQ(L"ZEPTRA://LIVE/C=TCP:10.0.0.1:8000", c->GetChannelUrl());
    }
    // Changed after Apply and then cancelled, so both controls must keep their bar setting.
    Click(dialog, P::IDC_CONTROLWND);
    Click(dialog, IDCANCEL);
  });
  // S_FALSE tells the host that the dialog was cancelled, even though an earlier Apply has written
  // values.
  EXPECT_EQ(S_FALSE, page_->ShowModal(nullptr));
  EXPECT_TRUE(first_->GetControlWnd());
  EXPECT_TRUE(second_->GetControlWnd());
}

TEST_F(PropPageDialog, OkWritesAndCloses) {
  Objects();
  dialogtest::SetModalObserver([](HWND dialog) {
    Click(dialog, CZEPTRACTRLPropPage::IDC_CONTROLWND);
    Click(dialog, IDOK);
  });
  EXPECT_EQ(S_OK, page_->ShowModal(nullptr));
  EXPECT_FALSE(first_->GetControlWnd());
  EXPECT_FALSE(second_->GetControlWnd());
  // Only one box was clicked, but OK writes the whole page, so the second control gets the volume
  // 40 of the first.
  EXPECT_EQ(40.0, second_->GetVolume());
  // Closing the window is Cancel.
  dialogtest::SetModalObserver([](HWND dialog) {
    Click(dialog, CZEPTRACTRLPropPage::IDC_CONTROLWND);
    // The setting is false by now, so the click ticks the box, and closing has to throw that away.
    // The message is posted, so it is handled after the observer has returned.
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(S_FALSE, page_->ShowModal(nullptr));
  EXPECT_FALSE(first_->GetControlWnd());
}

TEST_F(PropPageDialog, WithoutControlsOrWithAClosedOneNothingShows) {
  int shown = 0;
  // Should a dialog appear after all, it is counted and closed, so that the test fails instead of
  // waiting in ShowModal.
  dialogtest::SetModalObserver([&](HWND dialog) {
    ++shown;
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(E_UNEXPECTED, page_->ShowModal(nullptr));
  EXPECT_EQ(E_POINTER, page_->SetObjects(1, nullptr));
  // A null entry is refused just like a null array.
  IQKControl* none[] = {nullptr};
  EXPECT_EQ(E_POINTER, page_->SetObjects(1, none));
  // SetObjects still accepts a closed control; the failure comes in ShowModal, which cannot read
  // its values.
  first_->Close();
  Objects();
  EXPECT_EQ(E_FAIL, page_->ShowModal(nullptr));
  EXPECT_EQ(0, shown);
  // A count of 0 needs no array and empties the list, so the page is back in its first state.
  EXPECT_EQ(S_OK, page_->SetObjects(0, nullptr));
  EXPECT_EQ(E_UNEXPECTED, page_->ShowModal(nullptr));
}

// The page over a control that has its window and plays: what the page
// shows and writes against what the control holds.
class PropPageOnAPlayingControl : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kAddress = L"ZEPTRA://LIVE/C=TCP:10.0.0.1:7000";
  static constexpr const wchar_t* kOtherAddress = L"ZEPTRA://LIVE/C=TCP:10.0.0.2:7000";

  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = L"PropPageTestHost";
    wc.hInstance = platform::ui::ThisModuleInstance();
    RegisterClassW(&wc);
    host_ = CreateWindowExW(0, L"PropPageTestHost", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                            platform::ui::ThisModuleInstance(), nullptr);
    ASSERT_NE(nullptr, host_);
    auto session = std::make_unique<FakeSession>();
    // Kept before the session moves into the control, which owns it from then on; the pointer is
    // good only while the control lives.
    session_ = session.get();
    session_->AddChannel(kAddress);
    session_->AddChannel(kOtherAddress);
    ctrl_ = CreatePooled<CZEPTRACTRLCtrl>(std::move(session));
    ASSERT_EQ(S_OK, ctrl_->InitNew());
    ctrl_->SetChannelUrl(kAddress);
    const RECT r{0, 0, 400, 300};
    HWND window = nullptr;
    // AutoStart is on by default and the address is already set, so creating the window plays at
    // once. The tests rely on this first play, hence the check for exactly 1.
    ASSERT_EQ(S_OK, ctrl_->CreateControlWindow(host_, &r, &window));
    window_ = window;
    ASSERT_EQ(1, session_->plays);
    page_ = CreatePooled<CZEPTRACTRLPropPageObject>();
    IQKControl* controls[] = {ctrl_.Get()};
    ASSERT_EQ(S_OK, page_->SetObjects(1, controls));
  }
  void TearDown() override {
    dialogtest::SetModalObserver(nullptr);
    // The answer may refer to variables of the test that has just ended, as the observer may.
    platform::ui::test::SetMessageBoxAnswer(nullptr);
    page_ = nullptr;
    // Null when SetUp stopped before the control was made, for example without a host window.
    if (ctrl_) ctrl_->Close();
    ctrl_ = nullptr;
    DestroyWindow(host_);
    // A window class can be unregistered only when none of its windows is left, so this follows
    // DestroyWindow.
    UnregisterClassW(L"PropPageTestHost", platform::ui::ThisModuleInstance());
  }
  CHeadlessPlayer* Player() { return static_cast<CHeadlessPlayer*>(ctrl_->Bar().GetPlayer()); }
  static bool Checked(HWND dialog, int id) {
    return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == LRESULT{BST_CHECKED};
  }
  static void Click(HWND dialog, int id) {
    platform::ui::test::ClickIn(GetDlgItem(dialog, id), 5, 5);
    platform::ui::test::Pump();
  }

  HWND host_ = nullptr;
  HWND window_ = nullptr;
  FakeSession* session_ = nullptr;
  CQKPtr<CZEPTRACTRLCtrl> ctrl_;
  CQKPtr<CZEPTRACTRLPropPageObject> page_;
};

// OK or Apply restart the channel only for a new address; the other
// properties take effect while it plays.
TEST_F(PropPageOnAPlayingControl, OnlyANewAddressRestartsTheChannel) {
  using P = CZEPTRACTRLPropPage;
  // Creating and starting may already have counted stops, so the test compares with the count of
  // this moment.
  const int stops = session_->stops;
  dialogtest::SetModalObserver([&](HWND dialog) {
    Click(dialog, P::IDC_MUTE);
    Click(dialog, CZEPTRACTRLPropPageDlg::IDC_APPLY);
    EXPECT_TRUE(ctrl_->GetMute());
    EXPECT_TRUE(Player()->IsMuted());
    // Replaces the whole text at once, where the other fixture types it key by key.
    SetWindowTextW(GetDlgItem(dialog, P::IDC_VOLUME), L"30");
    Click(dialog, P::IDC_CONTROLWND);
    Click(dialog, CZEPTRACTRLPropPageDlg::IDC_APPLY);
    // The new volume is in the player already while the play count is still 1, so no restart was
    // needed to apply it.
    EXPECT_EQ(30, Player()->Volume());
    EXPECT_FALSE(ctrl_->GetControlWnd());
    EXPECT_EQ(1, session_->plays);
    EXPECT_EQ(stops, session_->stops);
    SetWindowTextW(GetDlgItem(dialog, P::IDC_CHANNELURL), kOtherAddress);
    Click(dialog, CZEPTRACTRLPropPageDlg::IDC_APPLY);
    // The changed address alone brings the second play, on Apply and before the dialog closes.
    EXPECT_EQ(2, session_->plays);
    EXPECT_EQ(kOtherAddress, ctrl_->GetChannelUrl());
    Click(dialog, IDOK);
  });
  EXPECT_EQ(S_OK, page_->ShowModal(host_));
  // OK wrote the address a second time, but it was no longer new.
  EXPECT_EQ(2, session_->plays);
  // Opened again and closed with OK, nothing changed: nothing restarts.
  dialogtest::SetModalObserver([](HWND dialog) { Click(dialog, IDOK); });
  EXPECT_EQ(S_OK, page_->ShowModal(host_));
  EXPECT_EQ(2, session_->plays);
}

// The check boxes show what the control holds when the page opens (the
// player took full screen through the bar's menu) and again after Apply
// (full screen the player could not take).
TEST_F(PropPageOnAPlayingControl, TheBoxesShowTheControlAsItIsNow) {
  using P = CZEPTRACTRLPropPage;
  Player()->PutURL(L"http://127.0.0.1:1");  // something shown, so full screen is allowed
  // The command turns full screen on and, sent again below, off. It goes to the bar and not
  // through the control's property, so the page has to ask for the present state.
  SendMessageW(ctrl_->Bar().GetSafeHwnd(), WM_COMMAND, bar::ID_FULL_SCREEN, 0);
  ASSERT_TRUE(Player()->IsFullScreen());
  // Stays false if the observer never runs, so the check after ShowModal also covers a dialog that
  // did not open.
  bool seen = false;
  dialogtest::SetModalObserver([&](HWND dialog) {
    seen = Checked(dialog, P::IDC_FULLSCREEN);
    Click(dialog, IDCANCEL);
  });
  page_->ShowModal(host_);
  EXPECT_TRUE(seen);

  SendMessageW(ctrl_->Bar().GetSafeHwnd(), WM_COMMAND, bar::ID_FULL_SCREEN, 0);
  ASSERT_FALSE(Player()->IsFullScreen());
  dialogtest::SetModalObserver([&](HWND dialog) {
    EXPECT_FALSE(Checked(dialog, P::IDC_FULLSCREEN));
    Click(dialog, P::IDC_FULLSCREEN);
    Player()->PutURL(L"");  // nothing shown: the player stays in its place
    Click(dialog, CZEPTRACTRLPropPageDlg::IDC_APPLY);
    EXPECT_FALSE(Player()->IsFullScreen());
    // Apply reads the control again: the box was ticked by the click, the player refused, and the
    // tick is gone.
    EXPECT_FALSE(Checked(dialog, P::IDC_FULLSCREEN));
    Click(dialog, IDCANCEL);
  });
  page_->ShowModal(host_);
}

// A volume that is not a whole number from 0 to 100 is refused with a
// message; nothing is written and the page stays open.
TEST_F(PropPageOnAPlayingControl, ABadVolumeIsRefusedAndNothingChanges) {
  using P = CZEPTRACTRLPropPage;
  ctrl_->SetVolume(40);
  std::vector<std::wstring> messages;
  // Takes the place of the message box, which would otherwise wait for a user, and keeps its text
  // for the checks.
  platform::ui::test::SetMessageBoxAnswer([&](const std::wstring& text, const std::wstring&, UINT) {
    messages.push_back(text);
    return IDOK;
  });
  // 101 is the first value above the range. 4294967296 is 2 to the power of 32 and would turn into
  // 0, an allowed volume, if it were cut to 32 bits.
  struct Case {
    const wchar_t* text;
    int button;
  } cases[] = {{L"", IDOK}, {L"101", IDOK}, {L"4294967296", CZEPTRACTRLPropPageDlg::IDC_APPLY}, {L"1000", IDOK}};
  dialogtest::SetModalObserver([&](HWND dialog) {
    // Clicked once before the loop, so the box differs from the control through all the refusals.
    // Mute staying false shows that the volume is checked before anything is written.
    Click(dialog, P::IDC_MUTE);
    for (const Case& c : cases) {
      SetWindowTextW(GetDlgItem(dialog, P::IDC_VOLUME), c.text);
      messages.clear();
      Click(dialog, c.button);
      EXPECT_TRUE(IsWindowVisible(dialog)) << "volume \"" << platform::WideToUtf8(c.text) << "\"";
      ASSERT_EQ(1u, messages.size());
      EXPECT_NE(std::wstring::npos, messages[0].find(L"Volume"));
      // The focus goes to the box at fault, so the user can correct it right away.
      EXPECT_EQ(GetDlgItem(dialog, P::IDC_VOLUME), GetFocus());
      EXPECT_EQ(40.0, ctrl_->GetVolume());
      EXPECT_FALSE(ctrl_->GetMute());
    }
    // Letters do not go into the box.
    SetWindowTextW(GetDlgItem(dialog, P::IDC_VOLUME), L"");
    SetFocus(GetDlgItem(dialog, P::IDC_VOLUME));
    // The texts above were set directly; these go in as keys, and of "ab7" only the 7 arrives.
    for (wchar_t ch : std::wstring(L"ab7")) platform::ui::test::Key(WM_CHAR, static_cast<WPARAM>(ch));
    platform::ui::test::Pump();
    wchar_t typed[8] = {0};
    GetWindowTextW(GetDlgItem(dialog, P::IDC_VOLUME), typed, 8);
    EXPECT_EQ(std::wstring(L"7"), typed);
    messages.clear();
    Click(dialog, IDOK);
  });
  EXPECT_EQ(S_OK, page_->ShowModal(host_));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(7.0, ctrl_->GetVolume());
  // The tick set before the first refusal was kept and is written together with the valid volume.
  EXPECT_TRUE(ctrl_->GetMute());
}

}  // namespace
