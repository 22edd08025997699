// The property page reads the first control and writes every control.
#include "zeptractrl/ctrl/proppage.h"

#include <gtest/gtest.h>

#include "platform/ui/control/dialog.h"
#include "platform/ui/control/dialogitems.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"
#include "shared/iqkpropertypage.h"
#include "shared/pooled.h"
#include "zeptractrl/bar/tests/fakesession.h"
#include "zeptractrl/ctrl/proppagedlg.h"
#include "zeptractrl/ctrl/zeptractrlctrl.h"

namespace {

TEST(PropPage, ReadsTheFirstControlAndAppliesToEvery) {
  CQKPtr<CZEPTRACTRLCtrl> first = CreatePooled<CZEPTRACTRLCtrl>(std::make_unique<FakeSession>());
  CQKPtr<CZEPTRACTRLCtrl> second = CreatePooled<CZEPTRACTRLCtrl>(std::make_unique<FakeSession>());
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
  EXPECT_TRUE(page.Values().autoStart);
  EXPECT_EQ(L"http://example.com/w.htm", page.Values().waitingPage);

  page.Values().channelUrl = L"ZEPTRA://LIVE/C=TCP:10.0.0.9:7000";
  page.Values().fullScreen = true;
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
    dialogtest::SetModalObserver(nullptr);
    page_ = nullptr;
    first_->Close();
    second_->Close();
  }
  void Objects() {
    IQKControl* controls[] = {first_.Get(), second_.Get()};
    ASSERT_EQ(S_OK, page_->SetObjects(2, controls));
  }
  static void Click(HWND dialog, int id, int x = 5) {
    platform::ui::test::ClickIn(GetDlgItem(dialog, id), x, 5);
    platform::ui::test::Pump();
  }
  static void Type(const std::wstring& text) {
    for (wchar_t c : text) platform::ui::test::Key(WM_CHAR, static_cast<WPARAM>(c));
    platform::ui::test::Pump();
  }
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
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, P::IDC_AUTOSTART), BM_GETCHECK, 0, 0), LRESULT{BST_CHECKED});
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, P::IDC_FULLSCREEN), BM_GETCHECK, 0, 0), LRESULT{BST_UNCHECKED});
    Click(dialog, P::IDC_FULLSCREEN);
    Click(dialog, P::IDC_AUTOSTART);
    Click(dialog, P::IDC_MUTE);
    Click(dialog, P::IDC_VOLUME, 75);  // the caret after "40"
    Backspace(2);
    Type(L"7x5");
    Click(dialog, P::IDC_CHANNELURL, 200);
    Backspace(4);
    Type(L"8000");
    Click(dialog, CZEPTRACTRLPropPageDlg::IDC_APPLY);
    EXPECT_TRUE(IsWindowVisible(dialog));
    for (CZEPTRACTRLCtrl* c : {first_.Get(), second_.Get()}) {
      EXPECT_TRUE(c->GetFullScreen());
      EXPECT_FALSE(c->GetAutoStart());
      EXPECT_TRUE(c->GetMute());
      EXPECT_EQ(75.0, c->GetVolume());
      EXPECT_EQ(L"ZEPTRA://LIVE/C=TCP:10.0.0.1:8000", c->GetChannelUrl());
    }
    Click(dialog, P::IDC_CONTROLWND);
    Click(dialog, IDCANCEL);
  });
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
  EXPECT_EQ(40.0, second_->GetVolume());
  // Closing the window is Cancel.
  dialogtest::SetModalObserver([](HWND dialog) {
    Click(dialog, CZEPTRACTRLPropPage::IDC_CONTROLWND);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(S_FALSE, page_->ShowModal(nullptr));
  EXPECT_FALSE(first_->GetControlWnd());
}

TEST_F(PropPageDialog, WithoutControlsOrWithAClosedOneNothingShows) {
  int shown = 0;
  dialogtest::SetModalObserver([&](HWND dialog) {
    ++shown;
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(E_UNEXPECTED, page_->ShowModal(nullptr));
  EXPECT_EQ(E_POINTER, page_->SetObjects(1, nullptr));
  IQKControl* none[] = {nullptr};
  EXPECT_EQ(E_POINTER, page_->SetObjects(1, none));
  first_->Close();
  Objects();
  EXPECT_EQ(E_FAIL, page_->ShowModal(nullptr));
  EXPECT_EQ(0, shown);
  EXPECT_EQ(S_OK, page_->SetObjects(0, nullptr));
  EXPECT_EQ(E_UNEXPECTED, page_->ShowModal(nullptr));
}

}  // namespace
