// The property page reads the first control and writes every control.
#include "zeptractrl/ctrl/proppage.h"

#include <gtest/gtest.h>

#include "shared/pooled.h"
#include "zeptractrl/bar/tests/fakesession.h"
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

}  // namespace
