/*
 * Drives the control bar through its public calls, its session events and real window messages,
 * and checks what reaches the player, the session and the hosting control window. The fixture puts
 * a bar over a fake session into a plain window that records the commands and volume changes it is
 * sent but does not act on them. A test that needs the effect of a command therefore makes the
 * call itself, for example Play after choosing the play item. Work the bar posts to itself happens
 * when the test pumps messages. Menus, modal dialogs, link opening and live update are replaced
 * through process-wide hooks, which TearDown resets.
 */
#include "zeptractrl/bar/controldlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/ui/control/dialog.h"
#include "platform/ui/control/listview.h"
#include "platform/ui/resource.h"
#include "platform/ui/uitest.h"
#include "platform/win32/tick.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/bar/linkopener.h"
#include "zeptractrl/bar/tests/fakesession.h"
#include "shared/iqkcontrol.h"
#include "shared/loader.h"
#include "testing/binfolder.h"
#include "platform/shell/tests/fakewebopener.h"

namespace {

using platform::ui::test::MenuItemView;

constexpr wchar_t kAddress[] = L"ZEPTRA://LIVE/C=TCP:10.0.0.1:7000";

// The control window: keeps the bar's commands and the slider's changes.
struct ControlRecord {
  std::vector<WPARAM> commands;
  std::vector<double> volumes;
};
// The window procedure is a plain function and reaches the running test's record through this
// pointer. It is null between tests, and messages that come then are dropped.
ControlRecord* g_record = nullptr;

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == bar::WM_CONTROL_COMMAND) {
    if (g_record) g_record->commands.push_back(wParam);
    return 0;
  }
  // The message number is obtained at run time; were it 0, it would match WM_NULL, so that value
  // is excluded.
  if (message == CUIVolumeControl::VolumeChangedMessage() && message != 0) {
    // The value is copied while the message is being handled, since lParam is just a pointer to
    // the sender's number.
    if (g_record && lParam) g_record->volumes.push_back(*reinterpret_cast<const double*>(lParam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class ControlDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_record = &record_;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ControlProc;
    wc.lpszClassName = L"BarTestControl";
    wc.hInstance = platform::ui::ThisModuleInstance();
    // The class stays registered after the first test, so the result is not looked at: later
    // registrations in the same process fail harmlessly.
    RegisterClassW(&wc);
    control_ = CreateWindowExW(0, L"BarTestControl", L"", WS_POPUP | WS_VISIBLE, 10, 10, 400, 300, nullptr, nullptr,
                               platform::ui::ThisModuleInstance(), nullptr);
    ASSERT_NE(nullptr, control_);
  }
  void TearDown() override {
    // The bar goes first, while its parent window and the hooks it may still use exist. g_record
    // is cleared last because destroying the bar and the window can still send messages to
    // ControlProc.
    bar_.reset();
    DestroyWindow(control_);
    platform::ui::test::SetMenuChooser(nullptr);
    dialogtest::SetModalObserver(nullptr);
    SetShellOpenFunction(nullptr);
    SetLiveUpdateBinder(nullptr);
    SetMediaPlayerFactory(nullptr);
    g_record = nullptr;
  }

  // A bar over a fake session, created in the control window and shown.
  void MakeBar(bool create = true) {
    auto session = std::make_unique<FakeSession>();
    // The bar takes ownership of the session below. This plain pointer is good only until the bar
    // closes its session or is destroyed.
    session_ = session.get();
    channel_ = session_->AddChannel(kAddress);
    bar_ = std::make_unique<CControlDlg>(std::move(session));
    // With `create` false the bar has its session but no window and no player, which lets a test
    // install a factory or check the session alone.
    if (create) {
      ASSERT_TRUE(bar_->Create(control_));
      // The control window is 300 high, so a bar of 32 at 268 sits along its bottom edge.
      MoveWindow(bar_->GetSafeHwnd(), 0, 268, 400, 32, TRUE);
      bar_->ShowBar(true);
    }
  }

  // The cast holds because the tests leave the headless factory in place; the one that sets its
  // own factory gets no player at all.
  CHeadlessPlayer* Player() { return static_cast<CHeadlessPlayer*>(bar_->GetPlayer()); }
  IBarSessionEvents* Events() { return session_->events; }

  // Gives the bar the channel's record as the session would.
  void DeliverRecord() {
    channel_->name = L"News";
    channel_->id = L"CH7";
    // Language and Content are codes that the information dialog turns into words: "409" is shown
    // as "English (United States)" and "9" as "Sports".
    channel_->attributes = {{L"Provider", L"Prov"}, {L"Language", L"409"}, {L"Content", L"9"},
                            {L"Discription", L"All the news"}, {L"ISP", L"NetCo"}};
    channel_->links = {{L"Home", L"http://example.com/"}, {L"Forum", L"http://example.com/forum"}};
    channel_->clientCount = 12;
    // Calling the events directly gives the bar a name, links and a client count without making
    // the channel current; that takes a Play.
    Events()->OnChannelInfo(channel_, 0);
    Events()->OnNowStatus(channel_, 0);
  }

  // Shows the context menu, choosing `id` (0 dismisses), and runs the
  // posted command; the items shown.
  std::vector<MenuItemView> ChooseFromMenu(UINT_PTR id) {
    std::vector<MenuItemView> shown;
    platform::ui::test::SetMenuChooser([&](const std::vector<MenuItemView>& items, POINT) {
      shown = items;
      return id;
    });
    bar_->ShowContextMenu(POINT{50, 50});
    // The chosen command is posted, so it runs in this pump. The chooser must go afterwards, as it
    // refers to locals of this function.
    platform::ui::test::Pump();
    platform::ui::test::SetMenuChooser(nullptr);
    return shown;
  }

  ControlRecord record_;
  HWND control_ = nullptr;
  FakeSession* session_ = nullptr;
  FakeChannel* channel_ = nullptr;
  std::unique_ptr<CControlDlg> bar_;
};

RECT WindowRectIn(HWND hwnd, HWND parent) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  // GetWindowRect gives screen coordinates. The top left corner is converted to the parent's
  // client area and the size is added back.
  POINT tl{r.left, r.top};
  ScreenToClient(parent, &tl);
  return RECT{tl.x, tl.y, tl.x + (r.right - r.left), tl.y + (r.bottom - r.top)};
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(ControlDlgTest, SessionIsOpenedWithTheModuleFolderAndClosedOnce) {
  bool closed = false;
  MakeBar(false);
  // The flag lives in the test, so it can still be read after the bar has let go of the session.
  session_->closed = &closed;
  EXPECT_EQ(1, session_->opens);
  EXPECT_FALSE(session_->folder.empty());
  EXPECT_EQ(L'/', session_->folder.back());
  EXPECT_NE(nullptr, session_->events);
  bar_->CloseSession();
  EXPECT_TRUE(closed);
  EXPECT_EQ(nullptr, bar_->GetSession());
  // A second close finds no session and has to do nothing.
  bar_->CloseSession();
  EXPECT_EQ(E_FAIL, bar_->Play(kAddress));  // no session
}

TEST_F(ControlDlgTest, DestroyingTheBarClosesALeftSession) {
  bool closed = false;
  MakeBar(false);
  session_->closed = &closed;
  bar_.reset();
  EXPECT_TRUE(closed);
}

TEST_F(ControlDlgTest, WindowCreationMakesThePlayerAndTheItems) {
  MakeBar();
  HWND self = bar_->GetSafeHwnd();
  EXPECT_EQ(control_, GetParent(self));
  HWND player = GetDlgItem(control_, bar::IDC_PLAYER);
  ASSERT_NE(nullptr, player);
  EXPECT_EQ(player, Player()->Window());
  wchar_t name[32] = {0};
  GetWindowTextW(player, name, 32);
  EXPECT_EQ(std::wstring(L"WMPPlayer"), name);
  EXPECT_TRUE(IsWindowVisible(player));
  EXPECT_TRUE(Player()->StretchToFit());
  EXPECT_EQ(L"none", Player()->UiMode());
  EXPECT_FALSE(Player()->ContextMenuEnabled());

  EXPECT_EQ(self, GetParent(bar_->PlayButton().GetSafeHwnd()));
  EXPECT_TRUE(IsWindowVisible(bar_->PlayButton().GetSafeHwnd()));
  EXPECT_TRUE(IsWindowVisible(bar_->StopButton().GetSafeHwnd()));
  EXPECT_TRUE(IsWindowVisible(bar_->SoundOnButton().GetSafeHwnd()));
  EXPECT_FALSE(IsWindowVisible(bar_->SoundOffButton().GetSafeHwnd()));
  EXPECT_TRUE(IsWindowVisible(bar_->VolumeSlider().GetSafeHwnd()));
  EXPECT_EQ(int{bar::IDC_PLAY}, GetDlgCtrlID(bar_->PlayButton().GetSafeHwnd()));
  EXPECT_EQ(int{bar::IDC_STOP}, GetDlgCtrlID(bar_->StopButton().GetSafeHwnd()));
  // Both sound buttons carry the same id, so GetDlgItem could not tell them apart; the tests go
  // through the bar's accessors instead.
  EXPECT_EQ(int{bar::IDC_MUTE}, GetDlgCtrlID(bar_->SoundOnButton().GetSafeHwnd()));
  EXPECT_EQ(int{bar::IDC_MUTE}, GetDlgCtrlID(bar_->SoundOffButton().GetSafeHwnd()));
  EXPECT_EQ(int{bar::IDC_VOLUME}, GetDlgCtrlID(bar_->VolumeSlider().GetSafeHwnd()));
}

TEST_F(ControlDlgTest, LayoutWithTheBarShownAndHidden) {
  MakeBar();
  HWND self = bar_->GetSafeHwnd();
  // The player gets what the bar leaves: 300 less 32 is 268 while the bar is shown, and the full
  // 300 once it is hidden.
  EXPECT_TRUE(SameRect(RECT{0, 0, 400, 268}, WindowRectIn(Player()->Window(), control_)));
  const struct {
    HWND hwnd;
    RECT rect;
  } items[] = {
      {bar_->PlayButton().GetSafeHwnd(), RECT{3, 2, 30, 29}},     {bar_->StopButton().GetSafeHwnd(), RECT{33, 7, 51, 25}},
      {bar_->SoundOnButton().GetSafeHwnd(), RECT{51, 7, 69, 25}}, {bar_->SoundOffButton().GetSafeHwnd(), RECT{51, 7, 69, 25}},
      {bar_->VolumeSlider().GetSafeHwnd(), RECT{71, 11, 110, 22}},
  };
  for (const auto& i : items) EXPECT_TRUE(SameRect(i.rect, WindowRectIn(i.hwnd, self))) << GetDlgCtrlID(i.hwnd);

  bar_->ShowBar(false);
  EXPECT_FALSE(IsWindowVisible(self));
  EXPECT_TRUE(SameRect(RECT{0, 0, 400, 300}, WindowRectIn(Player()->Window(), control_)));
  bar_->ShowBar(true);
  EXPECT_TRUE(IsWindowVisible(self));
  EXPECT_TRUE(SameRect(RECT{0, 0, 400, 268}, WindowRectIn(Player()->Window(), control_)));
}

TEST_F(ControlDlgTest, WithoutAPlayerTheBarIsNotCreated) {
  SetMediaPlayerFactory([](HWND, int, const wchar_t*) { return std::unique_ptr<IMediaPlayer>(); });
  MakeBar(false);
  EXPECT_FALSE(bar_->Create(control_));
  EXPECT_EQ(nullptr, bar_->GetSafeHwnd());
  EXPECT_EQ(nullptr, bar_->GetPlayer());
  // The failed creation must leave no bar window behind in the control window.
  EXPECT_EQ(nullptr, GetDlgItem(control_, int{bar::IDD_CONTROL_BAR}));
  // Player operations are skipped.
  EXPECT_EQ(E_FAIL, bar_->OpenUrl(L"http://127.0.0.1:1"));
  bar_->SetVolume(50);
  bar_->SetMute(true);
  EXPECT_FALSE(bar_->GetFullScreen());
  // Stopping succeeds even with no player, whereas opening a URL has to report failure.
  EXPECT_EQ(S_OK, bar_->Stop());
}

TEST_F(ControlDlgTest, PlayStartsQueriesSetsButtonsAndPlays) {
  MakeBar();
  // The session does not know this address. The refusal comes before the session is asked to play
  // and before the buttons change.
  EXPECT_EQ(E_FAIL, bar_->Play(L"ZEPTRA://LIVE/unknown"));
  EXPECT_FALSE(bar_->PlayButton().IsChecked());
  EXPECT_EQ(0, session_->plays);
  EXPECT_EQ(L"The channel address is not valid", bar_->GetStatusText());

  EXPECT_EQ(S_OK, bar_->Play(kAddress));
  EXPECT_EQ(1, channel_->queryStarts);
  EXPECT_EQ(1, session_->plays);
  EXPECT_TRUE(bar_->IsPlaying());
  EXPECT_TRUE(bar_->PlayButton().IsChecked());
  EXPECT_FALSE(IsWindowEnabled(bar_->PlayButton().GetSafeHwnd()));
  EXPECT_FALSE(bar_->StopButton().IsChecked());
  EXPECT_TRUE(IsWindowEnabled(bar_->StopButton().GetSafeHwnd()));
  // Session state 0 until its poll: connecting, not a "Stopped" flash.
  EXPECT_EQ(L"Connecting ...", bar_->GetStatusText());

  EXPECT_EQ(S_OK, bar_->Stop());
  EXPECT_FALSE(bar_->IsPlaying());
  EXPECT_EQ(1, session_->stops);
  EXPECT_FALSE(bar_->PlayButton().IsChecked());
  EXPECT_TRUE(IsWindowEnabled(bar_->PlayButton().GetSafeHwnd()));
  EXPECT_TRUE(bar_->StopButton().IsChecked());
  EXPECT_FALSE(IsWindowEnabled(bar_->StopButton().GetSafeHwnd()));
}

TEST_F(ControlDlgTest, AFailedPlayKeepsTheButtonsAsSet) {
  MakeBar();
  session_->playResult = false;
  EXPECT_EQ(E_FAIL, bar_->Play(kAddress));
  EXPECT_FALSE(bar_->IsPlaying());
  // The buttons change before the session is asked, so a refusal by the session leaves Play
  // pressed and disabled although IsPlaying is false.
  EXPECT_TRUE(bar_->PlayButton().IsChecked());
  EXPECT_FALSE(IsWindowEnabled(bar_->PlayButton().GetSafeHwnd()));
}

TEST_F(ControlDlgTest, StatusTextShowsNameProgramAndProgress) {
  MakeBar();
  channel_->programs = {{L"Morning", 1000}, {L"Noon", 2000}};
  channel_->current = 1;
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  DeliverRecord();
  session_->state = 4;
  session_->progress = 37;
  bar_->UpdateStatusText();
  EXPECT_EQ(L"News Noon - Playing (37%)", bar_->GetStatusText());

  // The program is read again only every 20th update.
  channel_->current = -1;
  // Play read the program, and the update above was the first one since. These 18 bring the count
  // to 19, and the next is the 20th, which notices that no program is current any more.
  for (int i = 0; i < 18; ++i) bar_->UpdateStatusText();
  EXPECT_EQ(L"News Noon - Playing (37%)", bar_->GetStatusText());
  bar_->UpdateStatusText();
  EXPECT_EQ(L"News - Playing (37%)", bar_->GetStatusText());

  const struct {
    int32_t state;
    const wchar_t* text;
  } cases[] = {{0, L"News - Connecting ..."},  // played, not polled yet
               {1, L"News - Stopped"},
               {2, L"News - Connecting ..."},
               {3, L"News - Buffering (37%)"},
               {5, L"News - Stopping ...."}};
  for (const auto& c : cases) {
    session_->state = c.state;
    bar_->UpdateStatusText();
    EXPECT_EQ(c.text, bar_->GetStatusText());
  }
}

TEST_F(ControlDlgTest, WithoutACurrentChannelTheNextUpdateTriesAgain) {
  MakeBar();
  channel_->programs = {{L"Noon", 2000}};
  channel_->current = 0;
  DeliverRecord();
  session_->state = 1;
  bar_->UpdateStatusText();  // no current channel yet
  EXPECT_EQ(L"News - Stopped", bar_->GetStatusText());
  // Without a current channel there was no program to read. The bar must not wait another 20
  // updates then, so the title appears at the very next one.
  session_->current = channel_;
  bar_->UpdateStatusText();
  EXPECT_EQ(L"News Noon - Stopped", bar_->GetStatusText());
}

TEST_F(ControlDlgTest, StatusTimerRunsEverySecondOnTheTestClock) {
  // The clock is frozen before the bar exists, so its timer counts from a fixed time and fires
  // when the test advances the clock, however slow the machine is.
  platform::testclock::Freeze();
  MakeBar();
  channel_->programs = {{L"Noon", 2000}};
  channel_->current = 0;
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  DeliverRecord();
  session_->state = 3;
  session_->progress = 50;
  platform::ui::test::Pump();
  // This text was made during Play, before the record brought the channel name. The name, the
  // state and the progress show up together when the timer fires after 1000 ms.
  EXPECT_EQ(L"Noon - Connecting ...", bar_->GetStatusText());
  platform::testclock::Advance(1000);
  platform::ui::test::Pump();
  EXPECT_EQ(L"News Noon - Buffering (50%)", bar_->GetStatusText());
  platform::testclock::Thaw();
}

TEST_F(ControlDlgTest, StatusIsDrawnOnTheBackground) {
  MakeBar();
  session_->state = 1;
  bar_->UpdateStatusText();
  UpdateWindow(bar_->GetSafeHwnd());
  platform::ui::test::Pump();
  // White text somewhere in the status area.
  bool white = false;
  // The area searched lies to the right of the slider, which ends at 110. One white pixel is
  // enough, as glyph shapes depend on the font.
  for (int x = 140; x < 200 && !white; ++x)
    for (int y = 10; y < 27 && !white; ++y)
      white = platform::ui::test::PixelOf(bar_->GetSafeHwnd(), x, y) == RGB(255, 255, 255);
  EXPECT_TRUE(white);
}

TEST_F(ControlDlgTest, PlayingOpensTheLoopbackStreamAndHidesTheWaitingPage) {
  MakeBar();
  bar_->SetMute(true);
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  Events()->OnPlaying(channel_, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef", Player()->URL());
  EXPECT_TRUE(Player()->IsPlaying());
  EXPECT_TRUE(Player()->IsMuted());  // the remembered mute is applied again
  // The text change comes from Play and the hide command from OnPlaying, in that order.
  EXPECT_EQ((std::vector<WPARAM>{bar::kCommandWaitingText, bar::kCommandHideWaitingPage}), record_.commands);
  EXPECT_EQ(L"Connecting to the channel ...", bar_->GetWaitingText().state);
}

// Playing again after the stream starved (the session went buffering and
// back): a player still playing that stream is not handed it again; one
// that stopped is.
TEST_F(ControlDlgTest, PlayingAgainOpensTheStreamOnlyForAPlayerThatStopped) {
  MakeBar();
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  Events()->OnPlaying(channel_, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(1, Player()->PlayCount());
  // State 3 is playing. The stream that comes again after buffering must then leave the count at
  // 1, because the player still has it open.
  Player()->ReportState(3);
  Events()->OnBuffering(channel_);
  Events()->OnPlaying(channel_, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(1, Player()->PlayCount());
  // State 1 is stopped, so the same URL has to be opened once more and the count goes to 2.
  Player()->ReportState(1);
  Events()->OnBuffering(channel_);
  Events()->OnPlaying(channel_, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(2, Player()->PlayCount());
  // The player reports playing again, so the third opening below is owed to the new play and not
  // to the stopped state reported earlier.
  Player()->ReportState(3);
  bar_->Stop();
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  Events()->OnPlaying(channel_, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(3, Player()->PlayCount()) << "a new play opens the stream again";
}

// At launch, before anything was played, the bar says no state (no
// "Stopped" flash) and the waiting page no connecting.
TEST_F(ControlDlgTest, BeforeTheFirstPlayNothingIsSaid) {
  MakeBar();
  // An update does run here; the text stays empty because no play has been asked for yet.
  bar_->UpdateStatusText();
  EXPECT_EQ(L"", bar_->GetStatusText());
  EXPECT_EQ(L"Ready", bar_->GetWaitingText().state);
}

// An empty or malformed address is said on the bar and the waiting page,
// and a later good play clears it.
TEST_F(ControlDlgTest, ARefusedAddressIsSaid) {
  const struct {
    const wchar_t* address;
    const wchar_t* text;
  } cases[] = {{L"", L"No channel address given"}, {L"ZEPTRA://LIVE/??", L"The channel address is not valid"}};
  for (const auto& c : cases) {
    MakeBar();
    EXPECT_EQ(E_FAIL, bar_->Play(c.address));
    EXPECT_EQ(c.text, bar_->GetStatusText());
    EXPECT_EQ(c.text, bar_->GetWaitingText().state);
    EXPECT_FALSE(bar_->GetWaitingText().hint.empty());
    bar_->UpdateStatusText();  // stays
    EXPECT_EQ(c.text, bar_->GetWaitingText().state);
    ASSERT_EQ(S_OK, bar_->Play(kAddress));
    EXPECT_EQ(L"Connecting to the channel ...", bar_->GetWaitingText().state);
    // The old bar goes before the next round; otherwise MakeBar would construct the new one while
    // the old one still exists.
    bar_.reset();
  }
}

// The kernel gives the play up: the bar names the cause and the code, the
// waiting page shows again and says the same, and each change of what the
// page says reaches the control.
// A refused address after a channel played: neither the bar nor the title
// (the control is told the name changed) names the channel played before.
TEST_F(ControlDlgTest, ARefusedAddressForgetsTheChannelPlayedBefore) {
  const struct {
    const wchar_t* address;
    const wchar_t* text;
  } cases[] = {{L"999", L"The channel address is not valid"}, {L"", L"No channel address given"}};
  for (const auto& c : cases) {
    MakeBar();
    channel_->programs = {{L"Morning", 1000}};
    channel_->current = 0;
    ASSERT_EQ(S_OK, bar_->Play(kAddress));
    DeliverRecord();
    session_->state = 4;
    bar_->UpdateStatusText();
    ASSERT_EQ(L"News Morning - Playing (0%)", bar_->GetStatusText());
    ASSERT_EQ(S_OK, bar_->Stop());
    // With the session back at state 0, the text expected below can come from the refusal alone.
    session_->state = 0;
    // Cleared so that a name change found below must stem from the refused play and not from the
    // record delivered earlier.
    record_.commands.clear();
    EXPECT_EQ(E_FAIL, bar_->Play(c.address));
    EXPECT_EQ(c.text, bar_->GetStatusText());
    EXPECT_EQ(L"", bar_->GetChannelName());
    EXPECT_TRUE(bar_->GetLinks().empty());
    EXPECT_EQ(0u, bar_->GetClientCount());
    EXPECT_NE(record_.commands.end(),
              std::find(record_.commands.begin(), record_.commands.end(), WPARAM{bar::kCommandChannelName}))
        << "the control was not told that the name changed";
    // 25 updates go past the 20th, at which the program is read again. If the old channel were
    // still current, its title would come back there.
    for (int i = 0; i < 25; ++i) bar_->UpdateStatusText();  // the program is read again now and then
    EXPECT_EQ(c.text, bar_->GetStatusText());
    bar_.reset();
  }
}

TEST_F(ControlDlgTest, AKernelErrorShowsTheWaitingPageWithItsCause) {
  MakeBar();
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  Events()->OnPlaying(channel_, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  // Drops the commands of Play and OnPlaying, so the comparison below holds just what the error
  // causes: first the new text, then the page that shows it.
  record_.commands.clear();
  Events()->OnError(channel_, 0x8A7E0006u);
  EXPECT_EQ(L"Cannot play the channel: the connection to the channel was lost (error 0x8A7E0006)",
            bar_->GetStatusText());
  EXPECT_EQ(L"Cannot play the channel", bar_->GetWaitingText().state);
  EXPECT_EQ(L"The connection to the channel was lost (error 0x8A7E0006).", bar_->GetWaitingText().hint);
  EXPECT_EQ((std::vector<WPARAM>{bar::kCommandWaitingText, bar::kCommandShowWaitingPage}), record_.commands);
  // Stopping discards the error, and the page falls back to the text for the session's state.
  bar_->Stop();
  EXPECT_EQ(L"Stopped", bar_->GetWaitingText().state);
}

TEST_F(ControlDlgTest, ErrorAndStopFromTheSessionStopTheBar) {
  for (int which = 0; which < 2; ++which) {
    MakeBar();
    ASSERT_EQ(S_OK, bar_->Play(kAddress));
    Events()->OnPlaying(channel_, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
    if (which == 0)
      Events()->OnError(channel_, 0xFFFFFFFFu);
    else
      Events()->OnStopped(channel_);
    EXPECT_FALSE(bar_->IsPlaying());
    EXPECT_FALSE(Player()->IsPlaying());
    // The player is stopped exactly once, whichever event ended the play.
    EXPECT_EQ(1, Player()->StopCount());
    EXPECT_TRUE(bar_->StopButton().IsChecked());
    EXPECT_FALSE(bar_->PlayButton().IsChecked());
    // An error says why the play ended; a plain stop does not.
    const std::wstring status = bar_->GetStatusText();
    // This code has no known cause, so the short form without one is expected.
    if (which == 0)
      EXPECT_NE(std::wstring::npos, status.find(L"Cannot play the channel (error 0xFFFFFFFF)")) << status;
    else
      EXPECT_EQ(L"Stopped", status);
    bar_.reset();
  }
}

TEST_F(ControlDlgTest, AnotherThreadsCallEndsTheProcess) {
  MakeBar();
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In this style googletest runs the program anew for each death test instead of just forking,
  // which matters once threads are involved. The flag holds for the whole process, hence the saved
  // value put back below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&] { bar_->SetVolume(50); }).join(), "CControlDlg::SetVolume called on a thread");
  EXPECT_DEATH(std::thread([&] { bar_->Play(kAddress); }).join(), "CControlDlg::Play called on a thread");
  // The session's events come on the bar's thread too.
  EXPECT_DEATH(std::thread([&] { Events()->OnPlaying(channel_, L"http://127.0.0.1:1234/x"); }).join(),
               "CControlDlg::OnPlaying called on a thread");
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_EQ(S_OK, bar_->Play(kAddress));  // its own thread's calls go on
}

TEST_F(ControlDlgTest, TheKernelsErrorStaysUntilTheUserPlaysOrStops) {
  MakeBar();
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  Events()->OnError(channel_, 0x80004005u);
  bar_->UpdateStatusText();  // the next second's update keeps it
  EXPECT_NE(std::wstring::npos, bar_->GetStatusText().find(L"(error 0x80004005)")) << bar_->GetStatusText();
  bar_->Stop();
  EXPECT_EQ(L"Stopped", bar_->GetStatusText());
  // The error comes again with nothing playing, which shows that a new Play clears it as Stop did
  // above.
  Events()->OnError(channel_, 0x80004005u);
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  EXPECT_TRUE(bar_->GetKernelError().empty());
  EXPECT_EQ(std::wstring::npos, bar_->GetStatusText().find(L"error")) << bar_->GetStatusText();
}

TEST_F(ControlDlgTest, ButtonsSendTheirCommandsToTheControl) {
  MakeBar();
  platform::ui::test::ClickIn(bar_->PlayButton().GetSafeHwnd(), 5, 5);
  platform::ui::test::Pump();
  platform::ui::test::ClickIn(bar_->StopButton().GetSafeHwnd(), 5, 5);
  platform::ui::test::Pump();
  platform::ui::test::ClickIn(bar_->SoundOnButton().GetSafeHwnd(), 5, 5);
  platform::ui::test::Pump();
  // The click merely sent the mute command, and the recording window does not carry it out. The
  // test mutes the bar itself so that the other button is shown for the next click.
  bar_->SetMute(true);
  platform::ui::test::MouseMove(0, 0);  // the pointer comes to the shown button anew
  platform::ui::test::Pump();
  platform::ui::test::ClickIn(bar_->SoundOffButton().GetSafeHwnd(), 5, 5);
  platform::ui::test::Pump();
  const std::vector<WPARAM> expected = {bar::kCommandStart, bar::kCommandStop, bar::kCommandMute,
                                        bar::kCommandMute};
  EXPECT_EQ(expected, record_.commands);
}

TEST_F(ControlDlgTest, MuteSwapsTheSoundButtons) {
  MakeBar();
  bar_->SetMute(true);
  EXPECT_TRUE(bar_->IsMuted());
  EXPECT_TRUE(Player()->IsMuted());
  EXPECT_TRUE(IsWindowVisible(bar_->SoundOffButton().GetSafeHwnd()));
  EXPECT_FALSE(IsWindowVisible(bar_->SoundOnButton().GetSafeHwnd()));
  bar_->SetMute(false);
  EXPECT_FALSE(Player()->IsMuted());
  EXPECT_FALSE(IsWindowVisible(bar_->SoundOffButton().GetSafeHwnd()));
  EXPECT_TRUE(IsWindowVisible(bar_->SoundOnButton().GetSafeHwnd()));
}

TEST_F(ControlDlgTest, VolumeReachesThePlayerAndTheSlider) {
  MakeBar();
  const struct {
    double value;
    long player;
  } cases[] = {{40.7, 40}, {100, 100}, {0, 0}, {1e300, 100}, {-5, 0}};
  for (const auto& c : cases) {
    bar_->SetVolume(c.value);
    EXPECT_EQ(c.player, Player()->Volume()) << c.value;
  }
  bar_->SetVolume(40.7);
  // The slider keeps the fraction that the player loses.
  EXPECT_DOUBLE_EQ(40.7, bar_->VolumeSlider().GetValue());
  // Every ordered comparison with NaN is false, so limits alone may let it through; silence is the
  // expected result.
  bar_->SetVolume(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(0, Player()->Volume());
}

TEST_F(ControlDlgTest, DraggingTheSliderTellsTheControl) {
  MakeBar();
  HWND slider = bar_->VolumeSlider().GetSafeHwnd();
  // The slider is 39 wide (71 to 110), and a press at 35 already gives the full 100, so the top is
  // reached before the right edge.
  platform::ui::test::MouseButtonIn(slider, WM_LBUTTONDOWN, 35, 5);
  platform::ui::test::Pump();
  platform::ui::test::MouseButtonIn(slider, WM_LBUTTONUP, 35, 5);
  platform::ui::test::Pump();
  ASSERT_FALSE(record_.volumes.empty());
  EXPECT_DOUBLE_EQ(100.0, record_.volumes.back());
}

TEST_F(ControlDlgTest, FullScreenFollowsThePlayerAndIgnoresItsErrors) {
  MakeBar();
  EXPECT_FALSE(bar_->GetFullScreen());
  bar_->SetFullScreen(true);  // refused while nothing plays
  EXPECT_FALSE(bar_->GetFullScreen());
  // Opening a URL starts the player, which is what makes full screen possible; no session play is
  // needed for it.
  ASSERT_EQ(S_OK, bar_->OpenUrl(L"http://127.0.0.1:1234"));
  bar_->SetFullScreen(true);
  EXPECT_TRUE(bar_->GetFullScreen());
  // The player is still in full screen, but a failed read counts as not being in it. The write
  // below fails as well and must simply be ignored.
  Player()->SetFullScreenFails(true);
  EXPECT_FALSE(bar_->GetFullScreen());
  bar_->SetFullScreen(false);
}

TEST_F(ControlDlgTest, ContextMenuOnlyWhileEnabled) {
  MakeBar();
  int shown = 0;
  platform::ui::test::SetMenuChooser([&](const std::vector<MenuItemView>&, POINT) {
    ++shown;
    return UINT_PTR{0};
  });
  bar_->ShowContextMenu(POINT{1, 1});
  // The second way to the menu, a right button release on the bar itself. The point at 150 lies
  // beyond the slider, so no child window is in the way.
  PostMessageW(bar_->GetSafeHwnd(), WM_RBUTTONUP, 0, MAKELPARAM(150, 10));
  platform::ui::test::Pump();
  EXPECT_EQ(0, shown);
  bar_->SetContextMenuEnabled(true);
  bar_->ShowContextMenu(POINT{1, 1});
  PostMessageW(bar_->GetSafeHwnd(), WM_RBUTTONUP, 0, MAKELPARAM(150, 10));
  platform::ui::test::Pump();
  // One menu from the direct call and one from the mouse message.
  EXPECT_EQ(2, shown);
}

TEST_F(ControlDlgTest, MenuReflectsTheBarAndItsLinks) {
  MakeBar();
  bar_->SetContextMenuEnabled(true);
  auto items = ChooseFromMenu(0);
  // Positions used below: 0 is the information item, 5 play, 6 stop, 7 mute, and links begin at 11
  // after the separator at 10.
  ASSERT_EQ(12u, items.size());  // no channel, no links
  EXPECT_NE(0u, items[0].flags & MF_GRAYED);
  EXPECT_EQ(0u, items[5].flags & MF_GRAYED);  // play
  EXPECT_NE(0u, items[6].flags & MF_GRAYED);  // stop

  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  DeliverRecord();
  bar_->SetMute(true);
  items = ChooseFromMenu(0);
  ASSERT_EQ(15u, items.size());
  EXPECT_EQ(0u, items[0].flags & MF_GRAYED);
  EXPECT_NE(0u, items[5].flags & MF_GRAYED);
  EXPECT_EQ(0u, items[6].flags & MF_GRAYED);
  EXPECT_NE(0u, items[7].flags & MF_CHECKED);
  EXPECT_EQ(L"Home", items[11].text);
  EXPECT_EQ(L"Forum", items[12].text);
}

TEST_F(ControlDlgTest, MenuCommandsReachTheControl) {
  MakeBar();
  bar_->SetContextMenuEnabled(true);
  ChooseFromMenu(0xC08);  // grayed while not playing
  ChooseFromMenu(0xC07);
  // The control window just recorded the play command, so the test starts the play itself to
  // change which items are gray.
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  ChooseFromMenu(0xC07);  // grayed while playing
  for (UINT_PTR id : {0xC08, 0xC09, 0xC0A, 0xC0B}) ChooseFromMenu(id);
  // The ids map to commands as follows: 0xC07 to 0, 0xC08 to 2, 0xC09 to 3, 0xC0A to 5 and 0xC0B
  // to 6. The two grayed choices add nothing.
  const std::vector<WPARAM> expected = {0, 2, 3, 5, 6};
  std::vector<WPARAM> menu;  // leaving out the waiting page's text changes
  for (WPARAM c : record_.commands)
    if (c != bar::kCommandWaitingText) menu.push_back(c);
  EXPECT_EQ(expected, menu);
}

TEST_F(ControlDlgTest, LinkItemsOpenTheirUrl) {
  MakeBar();
  bar_->SetContextMenuEnabled(true);
  std::vector<std::wstring> opened;
  SetShellOpenFunction([&](HWND, const std::wstring& verb, const std::wstring& file, const std::wstring& url, int) {
    EXPECT_EQ(L"open", verb);
    // The link is passed as the file to open, and the parameter string after it stays empty.
    EXPECT_EQ(L"", url);
    opened.push_back(file);
    // ShellExecute reports success with values above 32.
    return 33;
  });
  DeliverRecord();
  ChooseFromMenu(0x1401);
  // Link ids start at 0x1400, so this one asks for the third of two links and must open nothing.
  ChooseFromMenu(0x1402);  // beyond the links
  EXPECT_EQ(std::vector<std::wstring>{L"http://example.com/forum"}, opened);
}

// A right-click on the bar and the link chosen from its menu: the desktop's
// web opener gets the link's URL.
TEST_F(ControlDlgTest, ALinkChosenFromTheMenuReachesTheWebOpener) {
  FakeWebOpener opener;
  ASSERT_TRUE(opener.Ready());
  MakeBar();
  bar_->SetContextMenuEnabled(true);
  DeliverRecord();
  platform::ui::test::SetMenuChooser([](const std::vector<MenuItemView>&, POINT) { return UINT_PTR{0x1400}; });
  // Goes through the mouse input path instead of calling ShowContextMenu, so the whole way from
  // the click to the opener is covered.
  platform::ui::test::MouseButtonIn(bar_->GetSafeHwnd(), WM_RBUTTONDOWN, 150, 10);
  platform::ui::test::MouseButtonIn(bar_->GetSafeHwnd(), WM_RBUTTONUP, 150, 10);
  platform::ui::test::Pump();
  // The test waits until the opener has recorded its run before looking at the result.
  const auto runs = opener.WaitForRuns(1);
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ((std::vector<std::string>{"http://example.com/", "stdin=/dev/null"}), runs[0]);
}

TEST_F(ControlDlgTest, UpdateAndFullScreenCommands) {
  MakeBar();
  bar_->SetContextMenuEnabled(true);
  ChooseFromMenu(0xC05);  // no current channel: nothing started
  EXPECT_EQ(0, channel_->queryStarts);
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  ChooseFromMenu(0xC05);
  // Play started the first query and the menu command the second.
  EXPECT_EQ(2, channel_->queryStarts);
  // Full screen is refused while nothing plays, so the player needs a stream first.
  ASSERT_EQ(S_OK, bar_->OpenUrl(L"http://127.0.0.1:1234"));
  ChooseFromMenu(0xC06);
  EXPECT_TRUE(Player()->IsFullScreen());
  ChooseFromMenu(0xC06);
  EXPECT_FALSE(Player()->IsFullScreen());
}

// Reads the rows of a shown list dialog and closes it.
std::vector<std::pair<std::wstring, std::wstring>> ReadRowsAndClose(HWND dialog) {
  // Runs inside the dialog's modal loop, called by the observer. Cells longer than 127 characters
  // would be cut by the buffer, which the test data never reach.
  std::vector<std::pair<std::wstring, std::wstring>> rows;
  HWND list = GetDlgItem(dialog, 214);
  const LRESULT n = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    std::wstring cells[2];
    for (int sub = 0; sub < 2; ++sub) {
      wchar_t buffer[128] = {0};
      LVITEMW lv{};
      lv.iSubItem = sub;
      lv.pszText = buffer;
      lv.cchTextMax = 128;
      SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&lv));
      cells[sub] = buffer;
    }
    rows.emplace_back(cells[0], cells[1]);
  }
  // Posted and not sent, so the dialog ends after the observer has returned and the rows have been
  // read.
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  return rows;
}

TEST_F(ControlDlgTest, InformationDialogShowsTheBarsCopies) {
  MakeBar();
  bar_->SetContextMenuEnabled(true);
  int shown = 0;
  std::vector<std::pair<std::wstring, std::wstring>> rows;
  dialogtest::SetModalObserver([&](HWND dialog) {
    ++shown;
    rows = ReadRowsAndClose(dialog);
  });
  DeliverRecord();
  ChooseFromMenu(0xC02);  // grayed without a current channel
  // The menu cannot deliver a grayed item. Posting the command straight to the bar shows that its
  // handler checks for a current channel too.
  PostMessageW(bar_->GetSafeHwnd(), WM_COMMAND, 0xC02, 0);
  platform::ui::test::Pump();
  EXPECT_EQ(0, shown);
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  ChooseFromMenu(0xC02);
  EXPECT_EQ(1, shown);
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"Channel ID", L"CH7"},  {L"Channel Name", L"News"},
      {L"Provider", L"Prov"},   {L"Language", L"English (United States)"},
      {L"Content", L"Sports"},  {L"Description", L"All the news"},
      {L"Client Count", L"12"}, {L"ISP", L"NetCo"},
  };
  EXPECT_EQ(expected, rows);
}

TEST_F(ControlDlgTest, ProgramDialogShowsTheCurrentChannelsList) {
  // The dialog shows local time, so the zone is fixed: 1700042400 is then 2023-11-15 10:00. tzset
  // makes the C library take over the new value.
  setenv("TZ", "UTC0", 1);
  tzset();
  MakeBar();
  bar_->SetContextMenuEnabled(true);
  channel_->programs = {{L"Morning", 1700042400}, {L"Noon", 1700046000}};
  channel_->current = 1;
  int shown = 0;
  std::vector<std::pair<std::wstring, std::wstring>> rows;
  dialogtest::SetModalObserver([&](HWND dialog) {
    ++shown;
    rows = ReadRowsAndClose(dialog);
  });
  PostMessageW(bar_->GetSafeHwnd(), WM_COMMAND, 0xC04, 0);
  platform::ui::test::Pump();
  EXPECT_EQ(0, shown);
  ASSERT_EQ(S_OK, bar_->Play(kAddress));
  ChooseFromMenu(0xC04);
  EXPECT_EQ(1, shown);
  // Each time is led by one character: ">" for the current program, here index 1, and a space for
  // the others.
  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L" 2023-11-15 10:00", L"Morning"}, {L">2023-11-15 11:00", L"Noon"}};
  EXPECT_EQ(expected, rows);
}

TEST_F(ControlDlgTest, AboutDialogIsShown) {
  MakeBar();
  bar_->SetContextMenuEnabled(true);
  std::wstring caption;
  dialogtest::SetModalObserver([&](HWND dialog) {
    wchar_t text[64] = {0};
    GetWindowTextW(dialog, text, 64);
    caption = text;
    // Without this the modal dialog would keep the test waiting.
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  });
  ChooseFromMenu(0xC03);
  EXPECT_EQ(L"About ZEPTRA", caption);
}

// A live-update control that writes down the call it gets. The bar owns and destroys the control,
// so the record is kept apart in Calls, which belongs to the test and outlives it.
struct FakeLiveUpdate : ILiveUpdateControl {
  struct Calls {
    int count = 0;
    std::wstring product, version;
    bool isLive = true;
    int boundItem = 0;
  };
  explicit FakeLiveUpdate(Calls* c) : calls(c) {}
  HRESULT WMLive(const std::wstring& productId, const std::wstring& version, bool isLive) override {
    ++calls->count;
    calls->product = productId;
    calls->version = version;
    calls->isLive = isLive;
    return E_FAIL;  // not looked at
  }
  Calls* calls;
};

TEST_F(ControlDlgTest, OnlyOneBarAtATimeBindsTheLiveUpdateControl) {
  FakeLiveUpdate::Calls calls;
  SetLiveUpdateBinder([&](HWND, int id) {
    calls.boundItem = id;
    return std::unique_ptr<ILiveUpdateControl>(new FakeLiveUpdate(&calls));
  });
  MakeBar();
  EXPECT_TRUE(bar_->HasLiveUpdate());
  EXPECT_EQ(1, calls.count);
  EXPECT_EQ(220, calls.boundItem);
  EXPECT_EQ(L"ZEPTRAWebCtrl", calls.product);
  EXPECT_EQ(L"1.0.0.1", calls.version);
  EXPECT_FALSE(calls.isLive);

  CControlDlg second(std::make_unique<FakeSession>());
  ASSERT_TRUE(second.Create(control_));
  // The first bar still holds the binding, so the second is created without one and the binder's
  // control is not called again.
  EXPECT_FALSE(second.HasLiveUpdate());
  EXPECT_EQ(1, calls.count);

  // Destroying the bar that holds the binding frees it. The third bar can bind although the second
  // still exists, which brings the count to 2.
  bar_.reset();
  CControlDlg third(std::make_unique<FakeSession>());
  ASSERT_TRUE(third.Create(control_));
  EXPECT_TRUE(third.HasLiveUpdate());
  EXPECT_EQ(2, calls.count);
}

// Reads a number or text property of the fake live-update module's record.
VARIANT RecordValue(IQKControl* record, const wchar_t* name) {
  VARIANT v;
  VariantInit(&v);
  DISPID id = 0;
  EXPECT_EQ(S_OK, record->GetIDOfName(name, &id)) << name;
  // A text result has to be freed by the caller with VariantClear; numbers and booleans need no
  // such care.
  EXPECT_EQ(S_OK, record->Invoke(id, DISPATCH_PROPERTYGET, nullptr, &v)) << name;
  return v;
}

// The live-update module bound by file name: its control's window is a
// hidden child of the bar, the bar's WMLive reaches it, and destroying the
// bar closes it and gives the module's use back. A missing module leaves
// the bar without one.
TEST_F(ControlDlgTest, TheLiveUpdateModuleIsBoundByFileName) {
  static const QKCLSID kRecord{"CFakeLiveUpdateRecord!QKCLSID"};
  const std::wstring folder = BinFolder();
  // The fake module counts for the whole process (a run may repeat this
  // test): its calls are read as a difference.
  long callsBefore = 0;
  if (SUCCEEDED(LoadModuleAndInitialize(L"FakeBorrix.dll", folder.c_str()))) {
    CQKPtr<IQKControl> before;
    if (CreateModuleInstance(L"FakeBorrix.dll", kRecord, IQKControl::Iid(), before.PutVoid()) == S_OK)
      callsBefore = RecordValue(before.Get(), L"Calls").lVal;
    // The pointer must be released before the module's use is given back, since the object's code
    // lives in the module.
    before = nullptr;
    EXPECT_EQ(S_OK, TerminateModule(L"FakeBorrix.dll"));
  }
  SetLiveUpdateBinder(
      [&](HWND bar, int id) { return BindLiveUpdateModule(folder, L"FakeBorrix.dll", bar, id); });
  MakeBar();
  ASSERT_TRUE(bar_->HasLiveUpdate());
  HWND item = GetDlgItem(bar_->GetSafeHwnd(), 220);
  ASSERT_NE(nullptr, item);
  EXPECT_FALSE(IsWindowVisible(item));

  // S_FALSE says that the module was loaded already, by the bar's binder. The test's own use keeps
  // it loaded after the bar is gone, so the record can still be read.
  ASSERT_EQ(S_FALSE, LoadModuleAndInitialize(L"FakeBorrix.dll", folder.c_str()));  // a use of the test's own
  CQKPtr<IQKControl> record;
  ASSERT_EQ(S_OK, CreateModuleInstance(L"FakeBorrix.dll", kRecord, IQKControl::Iid(), record.PutVoid()));
  EXPECT_EQ(callsBefore + 1, RecordValue(record.Get(), L"Calls").lVal);
  VARIANT text = RecordValue(record.Get(), L"Product");
  EXPECT_EQ(std::wstring(L"ZEPTRAWebCtrl"), text.bstrVal);
  VariantClear(&text);
  text = RecordValue(record.Get(), L"Version");
  EXPECT_EQ(std::wstring(L"1.0.0.1"), text.bstrVal);
  VariantClear(&text);
  EXPECT_EQ(VARIANT_FALSE, RecordValue(record.Get(), L"IsLive").boolVal);
  EXPECT_EQ(1, RecordValue(record.Get(), L"Windows").lVal);
  // Taken just before the bar goes, as the count runs on over the whole process like the calls.
  const long closes = RecordValue(record.Get(), L"Closes").lVal;

  bar_.reset();
  EXPECT_EQ(closes + 1, RecordValue(record.Get(), L"Closes").lVal);
  EXPECT_EQ(0, RecordValue(record.Get(), L"Windows").lVal);
  // Again the object goes before the test's use of the module ends.
  record = nullptr;
  EXPECT_EQ(S_OK, TerminateModule(L"FakeBorrix.dll"));  // the bar's use was given back

  SetLiveUpdateBinder(
      [&](HWND bar, int id) { return BindLiveUpdateModule(folder, L"NoSuchLiveUpdate.dll", bar, id); });
  MakeBar();
  EXPECT_FALSE(bar_->HasLiveUpdate());
  // A module that cannot be loaded costs the bar its live update and nothing else.
  EXPECT_EQ(S_OK, bar_->Play(kAddress));
}

// A host without updates says so in the environment.
TEST_F(ControlDlgTest, TheModulesBinderBindsNothingWhenUpdatesAreOff) {
  MakeBar();
  const char* old = getenv("ZEP_LIVE_UPDATE");
  // Copied because setenv may invalidate the string that getenv returned.
  const std::string saved = old ? old : "";
  setenv("ZEP_LIVE_UPDATE", "off", 1);
  EXPECT_EQ(nullptr, BindModuleLiveUpdate(bar_->GetSafeHwnd(), 220));
  // A variable that was not set is removed again and not left behind as an empty one.
  if (old) {
    setenv("ZEP_LIVE_UPDATE", saved.c_str(), 1);
  } else {
    unsetenv("ZEP_LIVE_UPDATE");
  }
}

TEST_F(ControlDlgTest, ChannelInfoWithoutRecordKeepsTheLinks) {
  MakeBar();
  DeliverRecord();
  EXPECT_EQ(2u, bar_->GetLinks().size());
  EXPECT_EQ(L"News", bar_->GetChannelName());
  EXPECT_EQ(12u, bar_->GetClientCount());
  // The fake now has no record and no links but a new name. Had the bar read the links again, its
  // list would be empty; the name is taken over all the same.
  channel_->hasInformation = false;
  channel_->links.clear();
  channel_->name = L"Other";
  Events()->OnChannelInfo(channel_, -1);
  EXPECT_EQ(2u, bar_->GetLinks().size());
  EXPECT_EQ(L"Other", bar_->GetChannelName());
}

}  // namespace
