// The player's window without a screen: the player control made in this
// process over a fake kernel, the window's loop run a step at a time on the
// test clock. A close waits for the channel's leave and no longer, a second
// close and a close while the property page is open end it, and the keys
// and the wheel reach the control from whichever child has the focus.
#include "tools/player/host.h"

#include <gtest/gtest.h>

#include "platform/ui/control/dialog.h"
#include "platform/ui/resource.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"
#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/bar/kernelbarsession.h"
#include "zeptractrl/ctrl/ctrlids.h"
#include "zeptractrl/ctrl/proppagedlg.h"
#include "zeptractrl/ctrl/zeptractrlctrl.h"
#include "zeptractrl/session/tests/fakekernel.h"

namespace {

constexpr wchar_t kUrl[] = L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000";
constexpr unsigned kGraceMs = 3000;

// Channel states of the kernel's play channel.
constexpr uint32_t kLeaving = 4;
constexpr uint32_t kLeft = 5;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    ctrl_ = CreatePooled<CZEPTRACTRLCtrl>(std::make_unique<CKernelBarSession>(std::make_unique<fake::KernelModule>()));
    ASSERT_EQ(S_OK, ctrl_->InitNew());
    host_ = std::make_unique<CPlayerHost>();
    host_->Use(ctrl_.Get(), [this]() {
      ++pagesMade_;
      return CQKPtr<IQKPropertyPage>(CreatePooled<CZEPTRACTRLPropPageObject>().Get());
    });
    HostConfig config;
    config.leaveGraceMs = kGraceMs;
    PropertySetting url;
    url.name = L"ChannelUrl";
    url.text = kUrl;
    config.settings.push_back(url);
    std::string error;
    ASSERT_TRUE(host_->Open(config, &error)) << error;
    window_ = host_->Window();
    ASSERT_EQ(1u, kernel_.playChannels.size()) << "AutoStart plays the channel";
  }
  void TearDown() override {
    dialogtest::SetModalObserver(nullptr);
    host_.reset();
    ctrl_ = nullptr;
    platform::ui::test::EndThreadForTest();
    kernel_.Clear();
    platform::testclock::Restore();
  }
  // The play reaches "playing"; its channel stays in the channel.
  fake::PlayChannel& Playing() {
    channel_ = CreatePooled<fake::PlayChannel>();
    kernel_.playChannels.back()->playChannel = CQKPtr<IPlayChannel>(channel_.Get());
    kernel_.playChannels.back()->state = PLAYADV_PLAYING;
    kernel_.playChannels.back()->port = 8080;  // the player has a URL to open
    Advance(kKernelPollPeriod);
    return *channel_;
  }
  // Moves the test clock and runs what is due; false once the loop ended.
  bool Advance(uint32_t ms) {
    platform::testclock::Advance(ms);
    return host_->RunPending();
  }
  HWND ControlWindow() const { return ctrl_->ControlWindow(); }
  HWND BarWindow() { return ctrl_->Bar().GetSafeHwnd(); }
  HWND PictureWindow() {
    HWND player = GetDlgItem(ControlWindow(), bar::IDC_PLAYER);
    RECT r{};
    if (player != nullptr && GetWindowRect(player, &r) && r.right > r.left) return player;
    return GetDlgItem(ControlWindow(), ctrl::IDC_BROWSER);
  }

  fake::Kernel& kernel_ = fake::TheKernel();
  CQKPtr<CZEPTRACTRLCtrl> ctrl_;
  CQKPtr<fake::PlayChannel> channel_;
  std::unique_ptr<CPlayerHost> host_;
  HWND window_ = nullptr;
  int pagesMade_ = 0;
};

// The window's title names the channel once its record comes, and no
// longer once an address the user gives (F4's Channel Url, then Enter) is
// refused: the old channel is not the one asked for.
TEST_F(HostTest, ARefusedAddressTakesTheOldChannelOffTheTitle) {
  auto title = [this] {
    wchar_t text[256] = {};
    GetWindowTextW(window_, text, 256);
    return std::wstring(text);
  };
  Playing();
  ASSERT_FALSE(kernel_.channels.empty());
  ASSERT_FALSE(kernel_.channels.back()->infoQueries.empty());
  kernel_.channels.back()->infoQueries.back()->Answer(L"CHB", ModeEndPoint{EPM_TCP, 0x0A000005u, 8000},
                                                       L"Second channel B");
  Advance(kKernelPollPeriod);
  ASSERT_EQ(L"Second channel B - ZEPTRA Player", title());
  for (const wchar_t* refused : {L"999", L""}) {
    ctrl_->SetChannelUrl(refused);
    Advance(kKernelPollPeriod);
    EXPECT_EQ(L"ZEPTRA Player", title()) << "after \"" << refused << "\"";
  }
}

// The close ends as soon as the control reports the leave through, not a
// fixed grace after the stop.
TEST_F(HostTest, ACloseEndsOnceTheLeaveIsThrough) {
  fake::PlayChannel& channel = Playing();
  const int terminates = kernel_.terminates;
  PostMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(host_->RunPending());
  EXPECT_EQ(1, kernel_.playChannels[0]->stops) << "the channel stops at once";
  EXPECT_FALSE(IsWindowVisible(window_));
  channel.channelState = kLeaving;
  uint32_t waited = 0;
  for (; waited < 1000; waited += kKernelPollPeriod)
    ASSERT_TRUE(Advance(kKernelPollPeriod)) << "closed while the leave was under way, after " << waited << " ms";
  EXPECT_EQ(terminates, kernel_.terminates) << "the kernel kept while the leave goes on";
  channel.channelState = kLeft;
  EXPECT_FALSE(Advance(kKernelPollPeriod)) << "still open " << kKernelPollPeriod << " ms after the leave";
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(nullptr, host_->Window());
  EXPECT_EQ(terminates + 1, kernel_.terminates);
}

TEST_F(HostTest, ALeaveThatDoesNotEndIsCutAtTheGrace) {
  fake::PlayChannel& channel = Playing();
  PostMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(host_->RunPending());
  channel.channelState = kLeaving;
  ASSERT_TRUE(Advance(kGraceMs - 1));
  EXPECT_FALSE(Advance(1));
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(HostTest, NothingToLeaveClosesAtOnce) {
  // Still connecting: the player has no channel of its own yet.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(host_->RunPending());
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(HostTest, ASecondCloseDuringTheLeaveClosesAtOnce) {
  fake::PlayChannel& channel = Playing();
  PostMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(host_->RunPending());
  channel.channelState = kLeaving;
  ASSERT_TRUE(Advance(kKernelPollPeriod));
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_FALSE(host_->RunPending());
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(1, kernel_.playChannels[0]->stops);
}

// F4 with the focus on a child of the control opens the page; a close
// meanwhile closes the page (as Cancel) and then the window, and the page
// opens no second time.
TEST_F(HostTest, ACloseWhileThePropertyPageIsOpen) {
  fake::PlayChannel& channel = Playing();
  int shown = 0;
  dialogtest::SetModalObserver([&](HWND) {
    if (shown++ == 0) PostMessageW(window_, WM_CLOSE, 0, 0);
  });
  SetFocus(BarWindow());
  platform::ui::test::Key(WM_KEYDOWN, VK_F1 + 3);
  ASSERT_TRUE(host_->RunPending());
  EXPECT_EQ(1, pagesMade_);
  EXPECT_GE(shown, 1);
  EXPECT_EQ(1, kernel_.playChannels[0]->stops) << "the close went on after the page";
  channel.channelState = kLeft;
  EXPECT_FALSE(Advance(kKernelPollPeriod));
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(1, pagesMade_);
  EXPECT_EQ(1u, kernel_.playChannels.size()) << "Cancel changed nothing";
}

TEST_F(HostTest, KeysReachTheControlFromAnyChild) {
  Playing();
  // The new window has the keyboard before anything in it is clicked.
  EXPECT_EQ(window_, GetFocus());
  platform::ui::test::Key(WM_KEYDOWN, 'M');
  ASSERT_TRUE(host_->RunPending());
  EXPECT_TRUE(ctrl_->GetMute());
  ASSERT_TRUE(ctrl_->SetVolume(50));
  const struct {
    WPARAM key;
    bool fullScreen, mute;
    double volume;
  } steps[] = {
      {'F', true, false, 50},         {VK_ESCAPE, false, false, 50}, {VK_ESCAPE, false, false, 50},
      {'F', true, false, 50},         {'F', false, false, 50},       {'M', false, true, 50},
      {VK_UP, false, false, 60},      {'M', false, true, 60},        {'M', false, false, 60},
      {VK_DOWN, false, false, 50},    {VK_UP, false, false, 60},
  };
  HWND focus[] = {BarWindow(), PictureWindow(), ControlWindow(), window_};
  int at = 0;
  for (const auto& s : steps) {
    HWND to = focus[at++ % 4];
    SetFocus(to);
    platform::ui::test::Key(WM_KEYDOWN, s.key);
    ASSERT_TRUE(host_->RunPending());
    EXPECT_EQ(s.fullScreen, ctrl_->GetFullScreen()) << s.key;
    EXPECT_EQ(s.mute, ctrl_->GetMute()) << s.key;
    EXPECT_EQ(s.volume, ctrl_->GetVolume()) << s.key;
  }
  // The ends of the volume.
  ctrl_->SetVolume(95);
  platform::ui::test::Key(WM_KEYDOWN, VK_UP);
  ASSERT_TRUE(host_->RunPending());
  EXPECT_EQ(100.0, ctrl_->GetVolume());
  ctrl_->SetVolume(4);
  platform::ui::test::Key(WM_KEYDOWN, VK_DOWN);
  ASSERT_TRUE(host_->RunPending());
  EXPECT_EQ(0.0, ctrl_->GetVolume());

  // A window of its own (a dialog owned by the player) keeps its keys.
  HWND owned = CreateWindowExW(0, L"ZeptraPlayerHost", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, window_, nullptr,
                               platform::ui::ThisModuleInstance(), nullptr);
  ASSERT_NE(nullptr, owned);
  SetFocus(owned);
  platform::ui::test::Key(WM_KEYDOWN, 'M');
  ASSERT_TRUE(host_->RunPending());
  EXPECT_FALSE(ctrl_->GetMute());
  DestroyWindow(owned);
}

TEST_F(HostTest, SpaceStopsAndPlays) {
  Playing();
  SetFocus(PictureWindow());
  platform::ui::test::Key(WM_KEYDOWN, VK_SPACE);
  ASSERT_TRUE(host_->RunPending());
  EXPECT_EQ(1, kernel_.playChannels[0]->stops);
  EXPECT_EQ(1u, kernel_.playChannels.size());
  platform::ui::test::Key(WM_KEYDOWN, VK_SPACE);
  ASSERT_TRUE(host_->RunPending());
  ASSERT_EQ(2u, kernel_.playChannels.size()) << "played again";
  EXPECT_EQ(1, kernel_.playChannels[1]->starts);
  platform::ui::test::Key(WM_KEYDOWN, VK_SPACE);
  ASSERT_TRUE(host_->RunPending());
  EXPECT_EQ(1, kernel_.playChannels[1]->stops);
}

// Space plays or stops as the control's events last told, in the order
// they happened: a stop whose channel still leaves when the next play
// starts is not told after that start, and a play the kernel gave up is
// told stopped, so one press plays again.
TEST_F(HostTest, SpaceFollowsTheEventsInTheOrderTheyHappened) {
  fake::PlayChannel& channel = Playing();
  SetFocus(PictureWindow());
  const auto space = [&] {
    platform::ui::test::Key(WM_KEYDOWN, VK_SPACE);
    ASSERT_TRUE(host_->RunPending());
  };
  channel.channelState = kLeaving;
  space();  // stops; the channel leaves
  ASSERT_EQ(1, kernel_.playChannels[0]->stops);
  space();  // plays again
  ASSERT_EQ(2u, kernel_.playChannels.size());
  kernel_.playChannels[1]->state = PLAYADV_CONNECTING;
  channel.channelState = kLeft;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Advance(kKernelPollPeriod));
  space();
  EXPECT_EQ(1, kernel_.playChannels[1]->stops) << "space did not stop the play";
  EXPECT_EQ(2u, kernel_.playChannels.size());

  // The kernel gives the next play up: one press plays again.
  space();
  ASSERT_EQ(3u, kernel_.playChannels.size());
  kernel_.playChannels[2]->state = PLAYADV_CONNECTING;
  kernel_.playChannels[2]->errorCode = 0xFFFFFFFFu;
  ASSERT_TRUE(Advance(kKernelPollPeriod));
  ASSERT_EQ(1, kernel_.playChannels[2]->stops) << "the error stops the play";
  space();
  EXPECT_EQ(4u, kernel_.playChannels.size()) << "space after the error did not play";
  EXPECT_EQ(0, kernel_.playChannels[3]->stops);
}

TEST_F(HostTest, TheWheelOverThePictureChangesTheVolume) {
  Playing();
  ASSERT_TRUE(ctrl_->SetVolume(50));
  const auto wheel = [&](HWND over, int delta) {
    RECT r{};
    GetWindowRect(over, &r);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    PostMessageW(over, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))), MAKELPARAM(x, y));
    EXPECT_TRUE(host_->RunPending());
  };
  const struct {
    int delta;
    double volume;
  } picture[] = {{WHEEL_DELTA, 60}, {-2 * WHEEL_DELTA, 40}, {WHEEL_DELTA / 2, 40}, {WHEEL_DELTA / 2, 50}};
  for (const auto& w : picture) {
    wheel(PictureWindow(), w.delta);
    EXPECT_EQ(w.volume, ctrl_->GetVolume()) << w.delta;
  }
  // Over the bar the wheel is the bar's.
  wheel(BarWindow(), WHEEL_DELTA);
  EXPECT_EQ(50.0, ctrl_->GetVolume());
}

}  // namespace
