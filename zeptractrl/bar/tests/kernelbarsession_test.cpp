// The bar over the control's kernel session and a fake kernel: playing a
// channel address, the record reaching the bar, the play state driving the
// player, and shut-down.
#include "zeptractrl/bar/kernelbarsession.h"

#include <gtest/gtest.h>

#include "platform/ui/resource.h"
#include "platform/ui/uitest.h"
#include "platform/win32/tick.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/bar/controldlg.h"
#include "zeptractrl/session/tests/fakekernel.h"

namespace {

constexpr uint32_t kAddress = (10u << 24) | 5u;  // 10.0.0.5
constexpr wchar_t kUrl[] = L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000";

std::vector<WPARAM>* g_commands = nullptr;

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == bar::WM_CONTROL_COMMAND) {
    if (g_commands) g_commands->push_back(wParam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class KernelBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    initializes_ = kernel_.initializes;
    terminates_ = kernel_.terminates;
    g_commands = &commands_;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ControlProc;
    wc.lpszClassName = L"KernelBarTestControl";
    wc.hInstance = platform::ui::ThisModuleInstance();
    RegisterClassW(&wc);
    control_ = CreateWindowExW(0, L"KernelBarTestControl", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                               nullptr, platform::ui::ThisModuleInstance(), nullptr);
    bar_ = std::make_unique<CControlDlg>(std::make_unique<CKernelBarSession>(std::make_unique<fake::KernelModule>()));
    ASSERT_TRUE(bar_->Create(control_));
    bar_->ShowBar(true);
  }
  void TearDown() override {
    bar_.reset();
    DestroyWindow(control_);
    kernel_.Clear();
    g_commands = nullptr;
    platform::testclock::Thaw();
  }
  void Poll() {
    platform::testclock::Advance(kKernelPollPeriod);
    platform::ui::test::Pump();
  }
  CHeadlessPlayer* Player() { return static_cast<CHeadlessPlayer*>(bar_->GetPlayer()); }

  fake::Kernel& kernel_ = fake::TheKernel();
  int initializes_ = 0;
  int terminates_ = 0;
  std::vector<WPARAM> commands_;
  HWND control_ = nullptr;
  std::unique_ptr<CControlDlg> bar_;
};

TEST_F(KernelBarTest, PlaysAChannelThroughTheKernelSession) {
  EXPECT_EQ(initializes_ + 1, kernel_.initializes);
  ASSERT_EQ(S_OK, bar_->Play(kUrl));
  ASSERT_EQ(1u, kernel_.channels.size());
  ASSERT_EQ(1u, kernel_.playChannels.size());
  fake::Channel& channel = *kernel_.channels[0];
  ASSERT_FALSE(channel.infoQueries.empty());
  EXPECT_EQ(1, kernel_.playChannels[0]->starts);

  channel.infoQueries.back()->Answer(L"CH7", ModeEndPoint{EPM_TCP, kAddress, 8000}, L"News");
  kernel_.playChannels[0]->state = PLAYADV_BUFFERING;
  kernel_.playChannels[0]->progress = 40;
  Poll();
  EXPECT_EQ(L"News", bar_->GetChannelName());
  bar_->UpdateStatusText();
  EXPECT_EQ(L"News - Buffering (40%)", bar_->GetStatusText());

  kernel_.playChannels[0]->state = PLAYADV_PLAYING;
  kernel_.playChannels[0]->port = 4321;
  kernel_.playChannels[0]->url = L"http://127.0.0.1:4321/00112233445566778899aabbccddeeff";
  Poll();
  // The kernel's URL with the path made for this play, as it gave it.
  EXPECT_EQ(L"http://127.0.0.1:4321/00112233445566778899aabbccddeeff", Player()->URL());
  std::vector<WPARAM> shown;  // leaving out the waiting page's text changes
  for (WPARAM c : commands_)
    if (c != bar::kCommandWaitingText) shown.push_back(c);
  EXPECT_EQ(std::vector<WPARAM>{bar::kCommandHideWaitingPage}, shown);

  kernel_.playChannels[0]->errorCode = 0xFFFFFFFFu;
  Poll();
  EXPECT_FALSE(bar_->IsPlaying());
  EXPECT_FALSE(Player()->IsPlaying());
  EXPECT_EQ(0, bar_->GetSession()->GetState());
}

TEST_F(KernelBarTest, ARefusedAddressFailsThePlay) {
  EXPECT_EQ(E_FAIL, bar_->Play(L"http://example.com/"));
  EXPECT_TRUE(kernel_.playChannels.empty());
}

// A mistyped end point is said to be not valid on the bar and the waiting
// page, and no channel is played (it used to be played and end with "the
// channel server cannot be reached").
TEST_F(KernelBarTest, AMalformedEndPointIsNotValid) {
  const wchar_t* const addresses[] = {
      L"ZEPTRA://LIVE/C=TCP:999.1.1.1:80",    L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000:1", L"ZEPTRA://LIVE/C=TCP:10.0.0.5:70000",
      L"ZEPTRA://LIVE/C=TCP:10.0.0.5:",       L"ZEPTRA://LIVE/C=TCP::8000",           L"ZEPTRA://LIVE/C=:10.0.0.5:8000",
      L"ZEPTRA://LIVE/S=TCP:10.0.0.256:80|A", L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80:1|A",
  };
  for (const wchar_t* address : addresses) {
    const size_t channels = kernel_.channels.size();
    EXPECT_EQ(E_FAIL, bar_->Play(address)) << address;
    EXPECT_EQ(channels, kernel_.channels.size()) << address;
    EXPECT_TRUE(kernel_.playChannels.empty()) << address;
    EXPECT_EQ(L"The channel address is not valid", bar_->GetStatusText()) << address;
    EXPECT_EQ(L"The channel address is not valid", bar_->GetWaitingText().state) << address;
  }
  ASSERT_EQ(S_OK, bar_->Play(kUrl));
  EXPECT_EQ(1u, kernel_.playChannels.size());
}

TEST_F(KernelBarTest, ClosingTheSessionGivesTheKernelBack) {
  ASSERT_EQ(S_OK, bar_->Play(kUrl));
  bar_->CloseSession();
  EXPECT_EQ(terminates_ + 1, kernel_.terminates);
  ASSERT_EQ(1u, kernel_.channels.size());
  EXPECT_EQ(1, kernel_.channels[0]->closes);
  EXPECT_EQ(E_FAIL, bar_->Play(kUrl));
}

// A placeholder wrapper the bar played merges into the wrapper known by the
// channel's real id: its view, its reference and so its kernel channel go
// then, not at Close, and what it reports afterwards stays with it.
TEST_F(KernelBarTest, ASupersededChannelGoesWhenItIsSuperseded) {
  auto* session = static_cast<CKernelBarSession*>(bar_->GetSession());
  IBarChannel* known = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|CH7");
  ASSERT_NE(nullptr, known);
  ASSERT_EQ(S_OK, bar_->Play(kUrl));
  ASSERT_EQ(2u, session->ViewCount());
  const size_t placeholderChannel = kernel_.channels.size() - 1;
  fake::Channel& channel = *kernel_.channels[placeholderChannel];
  ASSERT_FALSE(channel.infoQueries.empty());
  channel.infoQueries.back()->Answer(L"CH7", ModeEndPoint{EPM_TCP, kAddress, 8000}, L"Seven");
  kernel_.playChannels.back()->state = PLAYADV_CONNECTING;
  Poll();
  EXPECT_EQ(known, session->GetCurrentChannel());
  EXPECT_EQ(1u, session->ViewCount());
  EXPECT_EQ(1, kernel_.channels[placeholderChannel]->closes);
  EXPECT_EQ(L"Seven", bar_->GetChannelName());
  for (int i = 0; i < 3; ++i) Poll();
  EXPECT_EQ(1u, session->ViewCount());
}

}  // namespace
