// The player control over the kernel session and a fake kernel: Start and
// Stop through the bar, the play state reaching the player and the waiting
// page, and the kernel given back when the window goes.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/resource.h"
#include "platform/ui/uitest.h"
#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/bar/kernelbarsession.h"
#include "zeptractrl/ctrl/ctrlids.h"
#include "zeptractrl/ctrl/zeptractrlctrl.h"
#include "zeptractrl/session/tests/fakekernel.h"

namespace {

// The same end point is written as numbers where the channel query is answered further down, so
// the two have to be changed together.
constexpr wchar_t kUrl[] = L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000";

// The fake kernel outlives a single control, so these tests compare its counters with the values
// noted in SetUp rather than with zero. Time stands still between SetUp and TearDown except when
// Poll moves it.
class KernelCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    // Noted before the control is made, because making it already raises initializes by one.
    initializes_ = kernel_.initializes;
    terminates_ = kernel_.terminates;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = L"KernelCtrlTestHost";
    wc.hInstance = platform::ui::ThisModuleInstance();
    RegisterClassW(&wc);
    host_ = CreateWindowExW(0, L"KernelCtrlTestHost", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                            platform::ui::ThisModuleInstance(), nullptr);
    // The control owns the session and the session owns the kernel module, so closing or
    // destroying the control is what gives the kernel back.
    ctrl_ = CreatePooled<CZEPTRACTRLCtrl>(std::make_unique<CKernelBarSession>(std::make_unique<fake::KernelModule>()));
  }
  void TearDown() override {
    // The control is closed and let go while its host window still exists; the fake's records are
    // cleared after that.
    if (ctrl_) ctrl_->Close();
    ctrl_ = nullptr;
    DestroyWindow(host_);
    kernel_.Clear();
    platform::testclock::Thaw();
  }
  // Moves the frozen clock by exactly one poll period and then lets the waiting messages run. A
  // state set in the fake reaches the bar and the player only through such a step.
  void Poll() {
    platform::testclock::Advance(kKernelPollPeriod);
    platform::ui::test::Pump();
  }
  // Runs a method without arguments and gives its answer. Invoke has to return S_OK even when the
  // command itself fails: failure is the VARIANT_FALSE in the result, and a result that is not
  // VT_BOOL counts as false too.
  bool Call(DISPID id) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(S_OK, ctrl_->Invoke(id, DISPATCH_METHOD, nullptr, &r));
    return r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE;
  }
  CHeadlessPlayer* Player() { return static_cast<CHeadlessPlayer*>(ctrl_->Bar().GetPlayer()); }

  fake::Kernel& kernel_ = fake::TheKernel();
  int initializes_ = 0;
  int terminates_ = 0;
  HWND host_ = nullptr;
  HWND window_ = nullptr;
  CQKPtr<CZEPTRACTRLCtrl> ctrl_;
};

TEST_F(KernelCtrlTest, TheKernelIsBoundWhenTheControlIsMade) {
  EXPECT_EQ(initializes_ + 1, kernel_.initializes);
  EXPECT_EQ(nullptr, ctrl_->ControlWindow());
}

TEST_F(KernelCtrlTest, StartPlaysTheChannelAndStopEndsIt) {
  ASSERT_EQ(S_OK, ctrl_->InitNew());
  // With AutoStart left on, creating the window would already play and the empty checks below
  // would fail.
  ctrl_->SetAutoStart(false);
  const RECT r{0, 0, 400, 300};
  ASSERT_EQ(S_OK, ctrl_->CreateControlWindow(host_, &r, &window_));
  EXPECT_TRUE(kernel_.playChannels.empty());

  ctrl_->SetChannelUrl(kUrl);
  EXPECT_TRUE(kernel_.playChannels.empty());
  EXPECT_TRUE(Call(ctrl::DISPID_START));
  ASSERT_EQ(1u, kernel_.playChannels.size());
  EXPECT_EQ(1, kernel_.playChannels[0]->starts);
  // Starting alone does not remove the waiting page; it goes when the kernel reports that it
  // plays.
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());

  // State and port are set together before the poll, since the player's URL is made from the port:
  // 4321 here ends up behind the loopback host.
  kernel_.playChannels[0]->state = PLAYADV_PLAYING;
  kernel_.playChannels[0]->port = 4321;
  Poll();
  EXPECT_EQ(L"http://127.0.0.1:4321", Player()->URL());
  EXPECT_FALSE(ctrl_->IsWaitingPageVisible());

  EXPECT_TRUE(Call(ctrl::DISPID_STOP));
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  EXPECT_FALSE(Player()->IsPlaying());
  EXPECT_EQ(0, ctrl_->Bar().GetSession()->GetState());
}

TEST_F(KernelCtrlTest, AKernelErrorStopsTheBarAndARefusedAddressFailsStart) {
  ctrl_->SetChannelUrl(kUrl);
  const RECT r{0, 0, 400, 300};
  ASSERT_EQ(S_OK, ctrl_->CreateControlWindow(host_, &r, &window_));
  ASSERT_EQ(1u, kernel_.playChannels.size());  // AutoStart
  EXPECT_TRUE(ctrl_->Bar().IsPlaying());
  // The bar was playing up to here and takes the error from the next poll, without a Stop from the
  // host.
  kernel_.playChannels[0]->errorCode = 0xFFFFFFFFu;
  Poll();
  EXPECT_FALSE(ctrl_->Bar().IsPlaying());

  // AutoStart is off so that the Start below is the only attempt with the new address. The count
  // staying at 1 shows that the refused address made no second play channel.
  ctrl_->SetAutoStart(false);
  ctrl_->SetChannelUrl(L"http://example.com/");
  EXPECT_FALSE(Call(ctrl::DISPID_START));
  EXPECT_EQ(1u, kernel_.playChannels.size());
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
}

// What a host hears: OnStart when a play starts and OnStop when it stops,
// in that order, and through its link, once the stopped channel has left
// (told by the session's poll), that the leave is done; with nothing to
// leave, at once. The channel's name and the picture come the same way.
TEST_F(KernelCtrlTest, TheHostHearsTheStopAtOnceAndTheLeaveWhenItIsDone) {
  // One object takes both the control's events and the player link's calls and keeps them in one
  // list, so the order between the two sources can be checked as well.
  struct Sink : IQKControlEventSink, IPlayerHostSink {
    HRESULT OnControlEvent(DISPID id, DISPPARAMS*) override {
      events.push_back(id == ctrl::DISPID_ONSTART ? "start" : id == ctrl::DISPID_ONSTOP ? "stop" : "other");
      return S_OK;
    }
    void OnChannelNameChanged(const wchar_t* name) override {
      events.push_back("name:" + std::string(name, name + std::wcslen(name)));
    }
    void OnPictureShown(bool shown) override { events.push_back(shown ? "picture" : "page"); }
    void OnLeaveDone() override { events.push_back("left"); }
    // Hands out the events and leaves the list empty, so each check sees only what came since the
    // last one.
    std::vector<std::string> Take() { return std::exchange(events, {}); }
    std::vector<std::string> events;
  } sink;
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, ctrl_->Advise(&sink, &cookie));
  CQKPtr<IPlayerHostLink> link;
  ASSERT_EQ(S_OK, ctrl_->QueryInterface(IPlayerHostLink::Iid(), link.PutVoid()));
  ASSERT_EQ(S_OK, link->SetHostSink(&sink));
  ASSERT_EQ(S_OK, ctrl_->InitNew());
  ctrl_->SetAutoStart(false);
  const RECT r{0, 0, 400, 300};
  ASSERT_EQ(S_OK, ctrl_->CreateControlWindow(host_, &r, &window_));
  ctrl_->SetChannelUrl(kUrl);
  // Drops what setting up has caused, so the first check starts from nothing.
  sink.Take();
  EXPECT_TRUE(Call(ctrl::DISPID_START));
  EXPECT_EQ(std::vector<std::string>{"start"}, sink.Take());
  ASSERT_EQ(1u, kernel_.channels.size());
  ASSERT_EQ(1u, kernel_.playChannels.size());
  // The end point equals the one in kUrl: the bytes of 0x0A000005 are 10, 0, 0 and 5, and the port
  // is 8000.
  kernel_.channels[0]->infoQueries.back()->Answer(L"CH7", ModeEndPoint{EPM_TCP, 0x0A000005, 8000}, L"News");
  // The test keeps its own pointer, because it still has to change channelState after the bar has
  // stopped.
  CQKPtr<fake::PlayChannel> channel = CreatePooled<fake::PlayChannel>();
  kernel_.playChannels[0]->playChannel = CQKPtr<IPlayChannel>(channel.Get());
  kernel_.playChannels[0]->state = PLAYADV_PLAYING;
  kernel_.playChannels[0]->port = 8080;
  Poll();
  EXPECT_EQ((std::vector<std::string>{"picture", "name:News"}), sink.Take());
  BOOL over = FALSE;
  RECT picture{};
  GetWindowRect(ctrl_->Bar().GetPlayer()->Window(), &picture);
  ASSERT_EQ(S_OK, link->IsOverPicture(POINT{picture.left + 1, picture.top + 1}, &over));
  EXPECT_TRUE(over);
  // A point just below the picture's lower edge falls on the bar.
  ASSERT_EQ(S_OK, link->IsOverPicture(POINT{picture.left + 1, picture.bottom + 1}, &over));
  EXPECT_FALSE(over) << "the bar is no picture";

  // The bar's stop button as much as the method; then a play at once.
  channel->channelState = 4;  // leaving
  SendMessageW(window_, bar::WM_CONTROL_COMMAND, bar::kCommandStop, 0);
  // Both events are there without a poll, as SendMessageW returns only when the command has been
  // handled.
  EXPECT_EQ((std::vector<std::string>{"page", "stop"}), sink.Take());
  EXPECT_TRUE(Call(ctrl::DISPID_START));
  ASSERT_EQ(2u, kernel_.playChannels.size());
  // Still connecting, so no picture event mixes into the list while the old channel leaves.
  kernel_.playChannels[1]->state = PLAYADV_CONNECTING;
  for (int i = 0; i < 3; ++i) Poll();
  EXPECT_EQ(std::vector<std::string>{"start"}, sink.Take()) << "nothing of the stop after the start";
  channel->channelState = 5;  // left
  // The second play is under way, yet the poll still follows the channel of the first and reports
  // its leave.
  Poll();
  EXPECT_EQ(std::vector<std::string>{"left"}, sink.Take());
  Poll();
  EXPECT_TRUE(sink.Take().empty()) << "one leave per stop";

  // Nothing leaving: the leave is done at once.
  EXPECT_TRUE(Call(ctrl::DISPID_STOP));
  // The second play never got a play channel, so there is nothing to wait for. No "page" comes
  // either, since its picture was never shown.
  EXPECT_EQ((std::vector<std::string>{"stop", "left"}), sink.Take());
  kernel_.playChannels[0]->playChannel.Reset();
  // The sink lives on this test's stack while the control lives until TearDown, so both
  // connections end here.
  link->SetHostSink(nullptr);
  ctrl_->Unadvise(cookie);
}

TEST_F(KernelCtrlTest, DestroyingTheWindowGivesTheKernelBack) {
  // AutoStart is left on, so creating the window opens the channel whose close is counted below.
  ctrl_->SetChannelUrl(kUrl);
  const RECT r{0, 0, 400, 300};
  ASSERT_EQ(S_OK, ctrl_->CreateControlWindow(host_, &r, &window_));
  CHeadlessPlayer* player = Player();
  ASSERT_NE(nullptr, player);
  // Only the window is destroyed, without Close; that alone must close the channel once and
  // terminate the kernel once. TearDown then calls Close on a control whose window has already
  // gone.
  DestroyWindow(window_);
  EXPECT_EQ(terminates_ + 1, kernel_.terminates);
  ASSERT_EQ(1u, kernel_.channels.size());
  EXPECT_EQ(1, kernel_.channels[0]->closes);
}

}  // namespace
