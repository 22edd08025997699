// The player control over a scripted kernel session: properties with their
// defaults, change handlers and persistence, the methods, the bar's command
// message, the slider's message, the layout of bar, player and waiting page,
// the context menu and the window's life.
#include "zeptractrl/ctrl/zeptractrlctrl.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/resource.h"
#include "platform/ui/uitest.h"
#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/bar/liveupdate.h"
#include "zeptractrl/bar/mediaplayer.h"
#include "zeptractrl/bar/tests/fakesession.h"
#include "zeptractrl/ctrl/ctrlids.h"
#include "zeptractrl/uikit/volumecontrol.h"

namespace {

// MakeControl registers both addresses with the fake session, which refuses to play others.
constexpr wchar_t kAddress[] = L"ZEPTRA://LIVE/C=TCP:10.0.0.1:7000";
constexpr wchar_t kOtherAddress[] = L"ZEPTRA://LIVE/C=TCP:10.0.0.2:7000";
// The host and the control share this size. With the bar's 32 pixels at the bottom, the play area
// is 400 by 268.
constexpr int kWidth = 400;
constexpr int kHeight = 300;

// Gives the window's outer rectangle in the parent's client coordinates. Only the top left corner
// is mapped; the size is carried over from the screen rectangle, so a window that starts outside
// its parent gets negative coordinates.
RECT WindowRectIn(HWND hwnd, HWND parent) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  POINT tl{r.left, r.top};
  ScreenToClient(parent, &tl);
  return RECT{tl.x, tl.y, tl.x + (r.right - r.left), tl.y + (r.bottom - r.top)};
}

::testing::AssertionResult RectIs(HWND hwnd, HWND parent, RECT want) {
  const RECT r = WindowRectIn(hwnd, parent);
  if (r.left == want.left && r.top == want.top && r.right == want.right && r.bottom == want.bottom)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "rect (" << r.left << "," << r.top << "," << r.right << "," << r.bottom
                                       << ") wanted (" << want.left << "," << want.top << "," << want.right << ","
                                       << want.bottom << ")";
}

// Each test makes a control first and its window second, and may set or load properties in between
// to see what the window picks up at creation. MakeActive does both for tests that need no such
// step, and leaves the channel address empty.
class CtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // From here time moves only when a test advances it, which makes the double-click and
    // same-release tests exact.
    platform::testclock::Freeze();
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = L"CtrlTestHost";
    wc.hInstance = platform::ui::ThisModuleInstance();
    // The result is not checked because the class may still be registered from an earlier test; a
    // real failure shows in the host window below.
    RegisterClassW(&wc);
    host_ = CreateWindowExW(0, L"CtrlTestHost", L"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr,
                            platform::ui::ThisModuleInstance(), nullptr);
    ASSERT_NE(nullptr, host_);
  }
  void TearDown() override {
    // The control goes before the host window that contains its own. The factories and the menu
    // chooser are shared by all tests, so they are reset here, and the chooser also holds a
    // pointer to this fixture.
    if (ctrl_) ctrl_->Close();
    ctrl_ = nullptr;
    DestroyWindow(host_);
    SetWebBrowserFactory(nullptr);
    SetMediaPlayerFactory(nullptr);
    platform::ui::test::SetMenuChooser(nullptr);
    platform::testclock::Thaw();
  }

  // A control over a fake session with one known channel.
  void MakeControl() {
    auto session = std::make_unique<FakeSession>();
    // The control takes ownership of the session, and this plain pointer is for looking into it.
    // It must not be used once the control has closed; tests of closing watch a bool of their own
    // instead.
    session_ = session.get();
    session_->AddChannel(kAddress);
    session_->AddChannel(kOtherAddress);
    ctrl_ = CreatePooled<CZEPTRACTRLCtrl>(std::move(session));
  }
  bool CreateWindowOf() {
    const RECT r{0, 0, kWidth, kHeight};
    HWND hwnd = nullptr;
    // `window_` is set only on success, so a failed creation leaves it as it was.
    if (FAILED(ctrl_->CreateControlWindow(host_, &r, &hwnd))) return false;
    window_ = hwnd;
    return true;
  }
  void MakeActive() {
    MakeControl();
    ASSERT_EQ(S_OK, ctrl_->InitNew());
    ASSERT_TRUE(CreateWindowOf());
  }
  // The casts hold only with the default factories, which make the headless player and browser. A
  // test that installs its own factory must not count on them.
  CHeadlessPlayer* Player() { return static_cast<CHeadlessPlayer*>(ctrl_->Bar().GetPlayer()); }
  CHeadlessBrowser* Browser() { return static_cast<CHeadlessBrowser*>(ctrl_->Browser()); }

  // Takes over the value: a text passed in is freed here, so callers must not clear it. A number
  // can be reused by the caller, since the parameter is a copy.
  HRESULT Put(DISPID id, VARIANT value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    const HRESULT hr = ctrl_->Invoke(id, DISPATCH_PROPERTYPUT, &params, nullptr);
    VariantClear(&value);
    return hr;
  }
  HRESULT PutBool(DISPID id, bool v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BOOL;
    x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return Put(id, x);
  }
  HRESULT PutText(DISPID id, const wchar_t* text) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = SysAllocString(text);
    return Put(id, x);
  }
  // A text result belongs to the caller, who clears it.
  VARIANT Get(DISPID id) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(S_OK, ctrl_->Invoke(id, DISPATCH_PROPERTYGET, nullptr, &v));
    return v;
  }
  // Start and Stop answer with a Boolean. The HRESULT is expected to be S_OK even when the method
  // itself reports false.
  bool Call(DISPID id) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(S_OK, ctrl_->Invoke(id, DISPATCH_METHOD, nullptr, &r));
    EXPECT_EQ(VT_BOOL, r.vt);
    return r.boolVal != VARIANT_FALSE;
  }
  // Sent and not posted, so the control has handled the command when this returns.
  LRESULT Command(WPARAM w) { return SendMessageW(window_, bar::WM_CONTROL_COMMAND, w, 0); }
  // Two clicks at once, as a person double-clicks, and their messages run.
  void DoubleClickIn(HWND hwnd, int x, int y) {
    // The clock is frozen, so no time passes between the clicks and they fall within the
    // double-click time.
    platform::ui::test::ClickIn(hwnd, x, y);
    platform::ui::test::ClickIn(hwnd, x, y);
    platform::ui::test::Pump();
  }
  // Counts the context menus shown (each dismissed).
  void CountMenus() {
    platform::ui::test::SetMenuChooser([this](const std::vector<platform::ui::test::MenuItemView>&, POINT) {
      ++menus_;
      return UINT_PTR{0};
    });
  }

  HWND host_ = nullptr;
  HWND window_ = nullptr;
  FakeSession* session_ = nullptr;
  CQKPtr<CZEPTRACTRLCtrl> ctrl_;
  int menus_ = 0;
};

TEST_F(CtrlTest, DefaultsAndTheSessionOpenedBeforeAnyWindow) {
  MakeControl();
  // The constructor opens the session, so a control can be asked for its properties and loaded
  // before it has a window.
  EXPECT_EQ(1, session_->opens);
  EXPECT_EQ(nullptr, ctrl_->ControlWindow());
  EXPECT_FALSE(ctrl_->GetFullScreen());
  EXPECT_TRUE(ctrl_->GetEnableContextMenu());
  EXPECT_FALSE(ctrl_->GetMute());
  EXPECT_EQ(100.0, ctrl_->GetVolume());
  EXPECT_EQ(L"", ctrl_->GetChannelUrl());
  EXPECT_TRUE(ctrl_->GetAutoStart());
  EXPECT_TRUE(ctrl_->GetControlWnd());
  EXPECT_EQ(CZEPTRACTRLCtrl::ModuleFolder() + L"zeptra.htm", ctrl_->GetWaitingPage());
  EXPECT_EQ(ctrl_->DefaultPage(), ctrl_->GetWaitingPage());
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  // S_FALSE means unmodified: setting up the defaults does not count as a change.
  EXPECT_EQ(S_FALSE, ctrl_->IsDirty());
  // Before a window there is no player: nothing plays, nothing is stopped.
  ASSERT_EQ(S_OK, ctrl_->InitNew());
  EXPECT_EQ(0, session_->plays);
  EXPECT_TRUE(ctrl_->Bar().IsContextMenuEnabled());
}

TEST_F(CtrlTest, DispatchNamesIdsAndValues) {
  MakeControl();
  // Properties and methods share one set of numbers and the events have another, so 2 is both
  // FullScreen and OnPlay. An id has meaning only together with the kind of member it is used for.
  const struct {
    const wchar_t* name;
    DISPID id;
  } names[] = {{L"FullScreen", 2}, {L"EnableContextMenu", 3}, {L"Mute", 4},  {L"Volume", 5},
               {L"ChannelUrl", 6}, {L"AutoStart", 7},         {L"ControlWnd", 8}, {L"WaitingPage", 9},
               {L"Start", 11},     {L"Stop", 13},             {L"OnStart", 1}, {L"OnPlay", 2},
               {L"OnPause", 3},    {L"OnStop", 4},            {L"OnError", 5}};
  for (const auto& n : names) {
    // Starts at a value that no entry has, so a lookup that leaves it untouched fails the
    // comparison.
    DISPID id = -1;
    EXPECT_EQ(S_OK, ctrl_->GetIDOfName(n.name, &id)) << n.name;
    EXPECT_EQ(n.id, id) << n.name;
  }
  VARIANT v = Get(ctrl::DISPID_VOLUME);
  EXPECT_EQ(VT_R8, v.vt);
  EXPECT_EQ(100.0, v.dblVal);
  v = Get(ctrl::DISPID_AUTOSTART);
  EXPECT_EQ(VT_BOOL, v.vt);
  EXPECT_EQ(VARIANT_TRUE, v.boolVal);
  EXPECT_EQ(S_OK, PutText(ctrl::DISPID_CHANNELURL, kAddress));
  v = Get(ctrl::DISPID_CHANNELURL);
  ASSERT_EQ(VT_BSTR, v.vt);
  EXPECT_EQ(std::wstring(kAddress), v.bstrVal);
  VariantClear(&v);
  EXPECT_EQ(S_OK, ctrl_->IsDirty());
}

TEST_F(CtrlTest, EveryChangeMarksTheControlModified) {
  MakeControl();
  // Each value differs from the property's default, so every put is a real change.
  const std::vector<std::pair<DISPID, bool>> puts = {{ctrl::DISPID_FULLSCREEN, true},
                                                      {ctrl::DISPID_ENABLECONTEXTMENU, false},
                                                      {ctrl::DISPID_MUTE, true},
                                                      {ctrl::DISPID_AUTOSTART, false},
                                                      {ctrl::DISPID_CONTROLWND, false}};
  for (const auto& p : puts) {
    CPropertyBag bag;
    // Saving with TRUE clears the modified mark. Without it, the first put would leave the control
    // modified and the later ones would prove nothing.
    ASSERT_EQ(S_OK, ctrl_->Save(&bag, TRUE));
    ASSERT_EQ(S_FALSE, ctrl_->IsDirty());
    EXPECT_EQ(S_OK, PutBool(p.first, p.second));
    EXPECT_EQ(S_OK, ctrl_->IsDirty()) << p.first;
  }
}

TEST_F(CtrlTest, PropertiesSurviveSavingAndLoading) {
  MakeControl();
  ctrl_->SetChannelUrl(kAddress);
  ctrl_->SetWaitingPage(L"http://example.com/wait.htm");
  ctrl_->SetFullScreen(true);
  ctrl_->SetEnableContextMenu(false);
  ctrl_->SetAutoStart(false);
  ctrl_->SetControlWnd(false);
  // Volume is set before mute, because setting the volume unmutes the control and the saved state
  // has to be a muted one.
  ctrl_->SetVolume(40);
  ctrl_->SetMute(true);
  CPropertyBag bag;
  ASSERT_EQ(S_OK, ctrl_->Save(&bag, TRUE));
  EXPECT_EQ(S_FALSE, ctrl_->IsDirty());
  EXPECT_EQ(0x10000, bag.Find(L"_Version")->lVal);
  EXPECT_EQ(0, bag.Find(L"State")->lVal);
  EXPECT_EQ(VT_R8, bag.Find(L"Volume")->vt);

  // A fresh control with default values replaces the first, so whatever differs from the defaults
  // below came from the bag.
  MakeControl();
  ASSERT_EQ(S_OK, ctrl_->Load(&bag));
  EXPECT_EQ(kAddress, ctrl_->GetChannelUrl());
  EXPECT_EQ(L"http://example.com/wait.htm", ctrl_->GetWaitingPage());
  EXPECT_TRUE(ctrl_->GetFullScreen());
  EXPECT_FALSE(ctrl_->GetEnableContextMenu());
  EXPECT_FALSE(ctrl_->Bar().IsContextMenuEnabled());
  EXPECT_FALSE(ctrl_->GetAutoStart());
  EXPECT_FALSE(ctrl_->GetControlWnd());
  EXPECT_EQ(40.0, ctrl_->GetVolume());
  EXPECT_TRUE(ctrl_->GetMute());
  // Loading sets the properties without marking the control modified.
  EXPECT_EQ(S_FALSE, ctrl_->IsDirty());
}

TEST_F(CtrlTest, PageParametersAsTextsAndMissingOnesKeepTheirValues) {
  MakeControl();
  CPropertyBag bag;
  bag.SetText(L"ChannelUrl", kAddress);
  // 250 converts and is then limited to 100. "nonsense" is no Boolean, so Mute stays false; "0"
  // reads as false for AutoStart. The waiting page leads out of the module folder and falls back
  // to the default page, and ControlWnd is absent and stays true.
  bag.SetText(L"Volume", L"250");
  bag.SetText(L"Mute", L"nonsense");
  bag.SetText(L"AutoStart", L"0");
  bag.SetText(L"WaitingPage", L"../../outside.htm");
  ASSERT_EQ(S_OK, ctrl_->Load(&bag));
  EXPECT_EQ(kAddress, ctrl_->GetChannelUrl());
  EXPECT_EQ(100.0, ctrl_->GetVolume());  // kept within range
  EXPECT_FALSE(ctrl_->GetMute());
  EXPECT_FALSE(ctrl_->GetAutoStart());
  EXPECT_TRUE(ctrl_->GetControlWnd());
  EXPECT_EQ(ctrl_->DefaultPage(), ctrl_->GetWaitingPage());
}

TEST_F(CtrlTest, PersistenceOnlyOnTheControlsThread) {
  MakeControl();
  CPropertyBag bag;
  // Preset to S_OK so that a call that did not report the wrong thread would show.
  HRESULT load = S_OK, save = S_OK, init = S_OK;
  std::thread other([&] {
    load = ctrl_->Load(&bag);
    save = ctrl_->Save(&bag, TRUE);
    init = ctrl_->InitNew();
  });
  // The results are compared after the join, when the other thread can no longer write to them.
  other.join();
  EXPECT_EQ(RPC_E_WRONG_THREAD, load);
  EXPECT_EQ(RPC_E_WRONG_THREAD, save);
  EXPECT_EQ(RPC_E_WRONG_THREAD, init);
  // Save was refused before it wrote a single value.
  EXPECT_EQ(0u, bag.Size());
  EXPECT_EQ(E_POINTER, ctrl_->Load(nullptr));
}

TEST_F(CtrlTest, StoredMuteAndVolumeMakeAMutedControlAtThatVolume) {
  MakeControl();
  CPropertyBag bag;
  // Both values have to survive loading: applying the volume after the mute would unmute the
  // control, so this guards the order in which the two take effect.
  bag.SetText(L"Mute", L"true");
  bag.SetText(L"Volume", L"40");
  bag.SetText(L"AutoStart", L"false");
  ASSERT_EQ(S_OK, ctrl_->Load(&bag));
  // The player is made with the window, after loading, and has to pick up the stored values at
  // that point.
  ASSERT_TRUE(CreateWindowOf());
  ASSERT_NE(nullptr, Player());
  EXPECT_TRUE(Player()->IsMuted());
  EXPECT_EQ(40, Player()->Volume());
  EXPECT_TRUE(ctrl_->Bar().IsMuted());
  EXPECT_EQ(40.0, ctrl_->Bar().VolumeSlider().GetValue());
  EXPECT_TRUE(ctrl_->GetMute());
}

TEST_F(CtrlTest, WindowCreationPlaysWithAutoStartAndShowsTheWaitingPage) {
  MakeControl();
  // The address is stored while no player exists; the single play counted below comes from
  // creating the window.
  ctrl_->SetChannelUrl(kAddress);
  ASSERT_TRUE(CreateWindowOf());
  ASSERT_NE(nullptr, Player());
  EXPECT_TRUE(Player()->StretchToFit());
  EXPECT_EQ(1, session_->plays);
  EXPECT_TRUE(ctrl_->Bar().IsPlaying());
  EXPECT_TRUE(ctrl_->Bar().IsBarVisible());
  ASSERT_NE(nullptr, Browser());
  EXPECT_EQ(std::vector<std::wstring>{ctrl_->DefaultPage()}, Browser()->Pages());
  wchar_t name[16] = {};
  GetWindowTextW(Browser()->Window(), name, 16);
  EXPECT_EQ(std::wstring(L"WaitPage"), name);
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  // The page reaches 2 pixels past the play area on each side: from -2 to 402 across and from -2
  // to 270 down, where the bar begins at 268.
  EXPECT_TRUE(RectIs(Browser()->Window(), window_, RECT{-2, -2, kWidth + 2, kHeight - 32 + 2}));
  EXPECT_TRUE(RectIs(ctrl_->Bar().GetSafeHwnd(), window_, RECT{0, kHeight - 32, kWidth, kHeight}));
  // The player (whose video would stand over any page) stays shrunk while
  // the page shows, also after the bar's own layout.
  EXPECT_TRUE(RectIs(Player()->Window(), window_, RECT{0, 0, 0, 0}));
}

// The waiting page says what the bar says: connecting once played, why a
// play ended (and it shows again), and an address that is missing.
TEST_F(CtrlTest, TheWaitingPageFollowsThePlay) {
  MakeControl();
  ctrl_->SetChannelUrl(kAddress);
  ASSERT_TRUE(CreateWindowOf());
  ASSERT_NE(nullptr, Browser());
  ASSERT_FALSE(Browser()->WaitingTexts().empty());
  EXPECT_EQ(L"Connecting to the channel ...", Browser()->WaitingTexts().back().first);
  // The fake does not change its state by itself, so a test sets the state first and then raises
  // the matching event.
  session_->state = 4;
  session_->events->OnPlaying(session_->current, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(ctrl_->IsWaitingPageVisible());
  session_->state = 0;
  // The code passed here has to appear in the second text in hexadecimal, as 0x8A7E0006.
  session_->events->OnError(session_->current, 0x8A7E0006u);
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  EXPECT_EQ(L"Cannot play the channel", Browser()->WaitingTexts().back().first);
  EXPECT_EQ(L"The connection to the channel was lost (error 0x8A7E0006).", Browser()->WaitingTexts().back().second);
  EXPECT_TRUE(Call(ctrl::DISPID_STOP));
  EXPECT_EQ(L"Stopped", Browser()->WaitingTexts().back().first);
  // With AutoStart on, the address change would act on the channel by itself; switched off, the
  // text checked below can only come from Start.
  ctrl_->SetAutoStart(false);
  ctrl_->SetChannelUrl(L"");
  EXPECT_FALSE(Call(ctrl::DISPID_START));
  EXPECT_EQ(L"No channel address given", Browser()->WaitingTexts().back().first);
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
}

TEST_F(CtrlTest, WithoutAutoStartNothingPlaysUntilStart) {
  MakeControl();
  ctrl_->SetAutoStart(false);
  ctrl_->SetChannelUrl(kAddress);
  ASSERT_TRUE(CreateWindowOf());
  EXPECT_EQ(0, session_->plays);
  // Without AutoStart a new address is merely remembered. Start then plays the latest one, not the
  // one the window was created with.
  ctrl_->SetChannelUrl(kOtherAddress);
  EXPECT_EQ(0, session_->plays);
  EXPECT_TRUE(Call(ctrl::DISPID_START));
  EXPECT_EQ(1, session_->plays);
  EXPECT_EQ(session_->channels[kOtherAddress].get(), session_->current);
}

TEST_F(CtrlTest, ChannelUrlChangeWithAutoStartStopsAndPlaysTheNewChannel) {
  MakeActive();
  // Compared as a difference, so the test does not depend on how many stops creating the window
  // caused. The address change stops the session once even though no channel was playing.
  const int stops = session_->stops;
  EXPECT_EQ(S_OK, PutText(ctrl::DISPID_CHANNELURL, kOtherAddress));
  EXPECT_EQ(stops + 1, session_->stops);
  EXPECT_EQ(session_->channels[kOtherAddress].get(), session_->current);
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  EXPECT_TRUE(ctrl_->Bar().IsPlaying());
}

TEST_F(CtrlTest, StartAndStopThroughTheBar) {
  MakeActive();
  ctrl_->SetAutoStart(false);
  // This address was not registered with the fake session, so Start returns false and leaves the
  // bar stopped and the waiting page up.
  ctrl_->SetChannelUrl(L"ZEPTRA://LIVE/unknown");
  EXPECT_FALSE(Call(ctrl::DISPID_START));  // the session refuses the address
  EXPECT_FALSE(ctrl_->Bar().IsPlaying());
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  ctrl_->SetChannelUrl(kAddress);
  EXPECT_TRUE(Call(ctrl::DISPID_START));
  EXPECT_TRUE(ctrl_->Bar().IsPlaying());
  // The kernel plays: the bar hides the waiting page through the command.
  session_->state = 4;
  session_->events->OnPlaying(session_->current, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef", Player()->URL());
  EXPECT_FALSE(ctrl_->IsWaitingPageVisible());
  // Page and player trade places: the one shown fills the 400 by 268 play area, and the other
  // shrinks to an empty rectangle at the origin. Stop reverses this.
  EXPECT_TRUE(RectIs(Player()->Window(), window_, RECT{0, 0, kWidth, kHeight - 32}));
  EXPECT_TRUE(RectIs(Browser()->Window(), window_, RECT{0, 0, 0, 0}));

  const int stops = session_->stops;
  EXPECT_TRUE(Call(ctrl::DISPID_STOP));
  EXPECT_EQ(stops + 1, session_->stops);
  EXPECT_FALSE(ctrl_->Bar().IsPlaying());
  EXPECT_FALSE(Player()->IsPlaying());
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  EXPECT_TRUE(RectIs(Browser()->Window(), window_, RECT{-2, -2, kWidth + 2, kHeight - 32 + 2}));
  EXPECT_TRUE(RectIs(Player()->Window(), window_, RECT{0, 0, 0, 0}));
}

TEST_F(CtrlTest, CommandMessageFromTheBar) {
  MakeActive();
  ctrl_->SetAutoStart(false);
  ctrl_->SetChannelUrl(kAddress);
  EXPECT_EQ(0, Command(bar::kCommandStart));
  EXPECT_TRUE(ctrl_->Bar().IsPlaying());
  EXPECT_EQ(0, Command(bar::kCommandHideWaitingPage));
  EXPECT_FALSE(ctrl_->IsWaitingPageVisible());
  EXPECT_EQ(0, Command(bar::kCommandStop));
  EXPECT_FALSE(ctrl_->Bar().IsPlaying());
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  // The mute command toggles: the first one mutes the control and its player, the second unmutes
  // the control.
  EXPECT_EQ(0, Command(bar::kCommandMute));
  EXPECT_TRUE(ctrl_->GetMute());
  EXPECT_TRUE(Player()->IsMuted());
  EXPECT_EQ(0, Command(bar::kCommandMute));
  EXPECT_FALSE(ctrl_->GetMute());
  // Unknown command numbers are answered with 0 as well, so the result does not tell whether a
  // command was carried out.
  EXPECT_EQ(0, Command(1));  // not a command
  EXPECT_EQ(0, Command(99));

  struct Step {
    double before;
    WPARAM command;
    double after;
  };
  // One step is 10 and the result is kept within 0 to 100: 95 goes up to 100 and not 105, and 4
  // goes down to 0. The last two rows start at a limit, where the volume stays but the mute must
  // still go.
  const Step steps[] = {{95, bar::kCommandVolumeUp, 100}, {4, bar::kCommandVolumeDown, 0},
                        {50, bar::kCommandVolumeUp, 60},  {50, bar::kCommandVolumeDown, 40},
                        {100, bar::kCommandVolumeUp, 100}, {0, bar::kCommandVolumeDown, 0}};
  for (const Step& s : steps) {
    ctrl_->SetVolume(s.before);
    // Set after the volume, which would otherwise unmute the control again before the command
    // runs.
    ctrl_->SetMute(true);
    Command(s.command);
    EXPECT_EQ(s.after, ctrl_->GetVolume()) << s.before;
    EXPECT_FALSE(ctrl_->GetMute()) << s.before;
    EXPECT_FALSE(Player()->IsMuted());
    EXPECT_EQ(static_cast<long>(s.after), Player()->Volume());
  }
}

TEST_F(CtrlTest, SliderMessageSetsTheVolume) {
  MakeActive();
  ctrl_->SetMute(true);
  double value = 33.5;
  // The message carries a pointer to the value. A local variable is enough because the send
  // returns only after the control has read it.
  EXPECT_EQ(0, SendMessageW(window_, CUIVolumeControl::VolumeChangedMessage(), 0, reinterpret_cast<LPARAM>(&value)));
  EXPECT_EQ(33.5, ctrl_->GetVolume());
  EXPECT_FALSE(ctrl_->GetMute());
  // The control keeps the fraction, but the player takes whole numbers, so 33.5 reaches it as 33.
  EXPECT_EQ(33, Player()->Volume());
  // A message without a value is answered but changes nothing.
  EXPECT_EQ(0, SendMessageW(window_, CUIVolumeControl::VolumeChangedMessage(), 0, 0));
  EXPECT_EQ(33.5, ctrl_->GetVolume());
}

TEST_F(CtrlTest, FullScreenMuteAndVolumeReachThePlayer) {
  MakeActive();
  Player()->PutURL(L"http://127.0.0.1:1");  // something shown, so full screen is allowed
  EXPECT_EQ(S_OK, PutBool(ctrl::DISPID_FULLSCREEN, true));
  EXPECT_TRUE(Player()->IsFullScreen());
  EXPECT_EQ(S_OK, PutBool(ctrl::DISPID_FULLSCREEN, false));
  EXPECT_FALSE(Player()->IsFullScreen());

  EXPECT_EQ(S_OK, PutBool(ctrl::DISPID_MUTE, true));
  EXPECT_TRUE(Player()->IsMuted());
  EXPECT_FALSE(IsWindowVisible(ctrl_->Bar().SoundOnButton().GetSafeHwnd()));
  EXPECT_TRUE(IsWindowVisible(ctrl_->Bar().SoundOffButton().GetSafeHwnd()));

  VARIANT v;
  VariantInit(&v);
  // A whole number is converted to the property's floating type. Setting the volume also clears
  // the mute from the step above and moves the slider.
  v.vt = VT_I4;
  v.lVal = 57;
  EXPECT_EQ(S_OK, Put(ctrl::DISPID_VOLUME, v));
  EXPECT_EQ(57, Player()->Volume());
  EXPECT_FALSE(Player()->IsMuted());
  EXPECT_FALSE(ctrl_->GetMute());
  EXPECT_EQ(57.0, ctrl_->Bar().VolumeSlider().GetValue());

  v.vt = VT_R8;
  // Out-of-range numbers are accepted and limited, 1e9 to 100 and -3 to 0. NaN has no nearest
  // limit, so it is refused and the 0 from the step before stays.
  v.dblVal = 1e9;
  EXPECT_EQ(S_OK, Put(ctrl::DISPID_VOLUME, v));
  EXPECT_EQ(100.0, ctrl_->GetVolume());
  v.dblVal = -3;
  EXPECT_EQ(S_OK, Put(ctrl::DISPID_VOLUME, v));
  EXPECT_EQ(0.0, ctrl_->GetVolume());
  v.dblVal = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(E_INVALIDARG, Put(ctrl::DISPID_VOLUME, v));
  EXPECT_EQ(0.0, ctrl_->GetVolume());

  // A full-screen change the player refuses is ignored.
  Player()->SetFullScreenFails(true);
  EXPECT_EQ(S_OK, PutBool(ctrl::DISPID_FULLSCREEN, true));
  // The property keeps the wanted value while the player stays in its window, so the two can
  // differ.
  EXPECT_TRUE(ctrl_->GetFullScreen());
  EXPECT_FALSE(Player()->IsFullScreen());
}

// Double-clicks come through input: in the control window where nothing
// covers it, and in the player window as the player's DoubleClick.
TEST_F(CtrlTest, ADoubleClickTogglesFullScreenAndASecondOneReturns) {
  MakeActive();
  Player()->PutURL(L"http://127.0.0.1:1");
  // The waiting page and the player cover the control window.
  ShowWindow(Browser()->Window(), SW_HIDE);
  ShowWindow(Player()->Window(), SW_HIDE);
  struct Case {
    bool onPlayer;
    bool fullScreen;
  };
  // The cases run in order on one control, and each double-click undoes the one before. The first
  // pair goes to the control window and the second to the player's.
  for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    if (c.onPlayer) ShowWindow(Player()->Window(), SW_SHOW);
    HWND target = c.onPlayer ? Player()->Window() : window_;
    // Without the pause, the first click of this pair could join the last click of the previous
    // case.
    platform::testclock::Advance(1000);  // no double-click with the click before
    DoubleClickIn(target, 10, 10);
    EXPECT_EQ(c.fullScreen, ctrl_->GetFullScreen()) << c.onPlayer;
    EXPECT_EQ(c.fullScreen, Player()->IsFullScreen()) << c.onPlayer;
  }
  // Two clicks further apart than the double-click time are two clicks.
  platform::testclock::Advance(1000);
  platform::ui::test::ClickIn(Player()->Window(), 10, 10);
  // One millisecond past the limit is enough to make them separate clicks, so full screen stays
  // off.
  platform::testclock::Advance(GetDoubleClickTime() + 1);
  platform::ui::test::ClickIn(Player()->Window(), 10, 10);
  platform::ui::test::Pump();
  EXPECT_FALSE(ctrl_->GetFullScreen());
}

// A right-button release in the player window reaches the control as the
// player's MouseUp: one menu, also when the control window reports the same
// release; the left button opens none.
TEST_F(CtrlTest, ARightClickOnThePlayerOpensOneMenu) {
  MakeActive();
  CountMenus();
  // While the waiting page shows, the player window is an empty rectangle; hiding the page gives
  // it an area to click in.
  Command(bar::kCommandHideWaitingPage);
  HWND player = Player()->Window();
  platform::ui::test::MouseButtonIn(player, WM_RBUTTONDOWN, 5, 5);
  platform::ui::test::MouseButtonIn(player, WM_RBUTTONUP, 5, 5);
  platform::ui::test::Pump();
  EXPECT_EQ(1, menus_);
  // The clock has not moved since the player's report, so this counts as the same release and
  // opens no second menu.
  SendMessageW(window_, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(1, menus_);
  // Moves past the time in which a second report is ignored, so the left click opens no menu
  // because of its button and not because of its timing.
  platform::testclock::Advance(1000);
  platform::ui::test::ClickIn(player, 5, 5);
  platform::ui::test::Pump();
  EXPECT_EQ(1, menus_);
  // A closed control hears nothing of the player any more.
  EXPECT_EQ(S_OK, ctrl_->Close());
  EXPECT_EQ(nullptr, ctrl_->ControlWindow());
}

// A stream the player cannot open shows in the status text while the
// session plays, until the next play or stop, or until the player plays.
TEST_F(CtrlTest, APlayerErrorShowsInTheStatusTextUntilTheNextPlayOrStop) {
  MakeActive();
  // The name is set before the play starts; the channel info event then makes the bar take it into
  // its status text.
  session_->channels[kAddress]->name = L"News";
  ctrl_->SetChannelUrl(kAddress);
  session_->events->OnChannelInfo(session_->current, 0);
  session_->state = 4;
  session_->progress = 100;
  session_->events->OnPlaying(session_->current, L"http://127.0.0.1:1234/0123456789abcdef0123456789abcdef");
  ctrl_->Bar().UpdateStatusText();
  EXPECT_EQ(L"News - Playing (100%)", ctrl_->Bar().GetStatusText());

  // With an empty text the bar falls back to its own wording; a text from the player replaces that
  // wording.
  Player()->ReportError(E_FAIL, L"");
  EXPECT_EQ(L"News - Cannot play the stream", ctrl_->Bar().GetStatusText());
  ctrl_->Bar().UpdateStatusText();  // the status timer keeps it
  EXPECT_EQ(L"News - Cannot play the stream", ctrl_->Bar().GetStatusText());
  // The status text is a single line: the carriage return and the line feed each become a space,
  // which gives the two spaces expected below, and the trailing space is dropped.
  Player()->ReportError(E_FAIL, L"Failed to open\r\nhttp://127.0.0.1:1234 ");
  EXPECT_EQ(L"News - Failed to open  http://127.0.0.1:1234", ctrl_->Bar().GetStatusText());
  Player()->ReportState(3);  // the player plays after all
  EXPECT_EQ(L"News - Playing (100%)", ctrl_->Bar().GetStatusText());

  Player()->ReportError(E_FAIL, L"");
  EXPECT_TRUE(Call(ctrl::DISPID_START));  // a new play clears it
  EXPECT_TRUE(ctrl_->Bar().GetPlayerError().empty());
  // Marks the session as playing again, since an error of the player is kept only while something
  // plays. After the stop below, a late error is dropped.
  session_->state = 4;
  Player()->ReportError(E_FAIL, L"");
  EXPECT_FALSE(ctrl_->Bar().GetPlayerError().empty());
  EXPECT_TRUE(Call(ctrl::DISPID_STOP));  // and so does a stop
  EXPECT_TRUE(ctrl_->Bar().GetPlayerError().empty());
  EXPECT_EQ(L"Stopped", ctrl_->Bar().GetStatusText());
  // Nothing plays: an error of the player has nothing to stand for.
  Player()->ReportError(E_FAIL, L"late");
  EXPECT_TRUE(ctrl_->Bar().GetPlayerError().empty());
  EXPECT_EQ(L"Stopped", ctrl_->Bar().GetStatusText());
}

TEST_F(CtrlTest, EmptyWaitingPageRestoresTheDefaultAndNavigates) {
  MakeActive();
  EXPECT_EQ(S_OK, PutText(ctrl::DISPID_WAITINGPAGE, L"http://example.com/wait.htm"));
  EXPECT_EQ(L"http://example.com/wait.htm", Browser()->CurrentPage());
  EXPECT_EQ(S_OK, PutText(ctrl::DISPID_WAITINGPAGE, L""));
  EXPECT_EQ(ctrl_->DefaultPage(), ctrl_->GetWaitingPage());
  EXPECT_EQ(ctrl_->DefaultPage(), Browser()->CurrentPage());
  // A bare file name is looked up in the module's folder, so the browser gets a full path.
  EXPECT_EQ(S_OK, PutText(ctrl::DISPID_WAITINGPAGE, L"other.htm"));
  EXPECT_EQ(CZEPTRACTRLCtrl::ModuleFolder() + L"other.htm", Browser()->CurrentPage());
  // Anything but a web address or a page of the folder never reaches the
  // browser.
  for (const wchar_t* refused : {L"file:///etc/passwd", L"/bin/sh", L"..\\..\\x.htm", L"javascript:alert(1)"}) {
    // The put itself succeeds, and the refusal shows as a return to the default page. The first
    // round proves this, because it starts from other.htm.
    EXPECT_EQ(S_OK, PutText(ctrl::DISPID_WAITINGPAGE, refused));
    EXPECT_EQ(ctrl_->DefaultPage(), Browser()->CurrentPage()) << refused;
  }
}

TEST_F(CtrlTest, ControlWndHidesTheBarAndGivesThePlayAreaTheWholeControl) {
  MakeActive();
  EXPECT_EQ(S_OK, PutBool(ctrl::DISPID_CONTROLWND, false));
  EXPECT_FALSE(ctrl_->Bar().IsBarVisible());
  EXPECT_FALSE(IsWindowVisible(ctrl_->Bar().GetSafeHwnd()));
  // Without the bar the page covers the full 300 pixels of height and again reaches 2 past each
  // edge, down to 302. The bar keeps its width but shrinks to no height at the bottom edge.
  EXPECT_TRUE(RectIs(Browser()->Window(), window_, RECT{-2, -2, kWidth + 2, kHeight + 2}));
  EXPECT_TRUE(RectIs(ctrl_->Bar().GetSafeHwnd(), window_, RECT{0, kHeight, kWidth, kHeight}));
  Command(bar::kCommandHideWaitingPage);
  EXPECT_TRUE(RectIs(Player()->Window(), window_, RECT{0, 0, kWidth, kHeight}));

  EXPECT_EQ(S_OK, PutBool(ctrl::DISPID_CONTROLWND, true));
  EXPECT_TRUE(IsWindowVisible(ctrl_->Bar().GetSafeHwnd()));
  EXPECT_TRUE(RectIs(ctrl_->Bar().GetSafeHwnd(), window_, RECT{0, kHeight - 32, kWidth, kHeight}));
  EXPECT_TRUE(RectIs(Player()->Window(), window_, RECT{0, 0, kWidth, kHeight - 32}));

  // Resizing lays the three out again.
  MoveWindow(window_, 0, 0, 200, 100, TRUE);
  EXPECT_TRUE(RectIs(Player()->Window(), window_, RECT{0, 0, 200, 68}));
  EXPECT_TRUE(RectIs(ctrl_->Bar().GetSafeHwnd(), window_, RECT{0, 68, 200, 100}));
}

TEST_F(CtrlTest, ARightButtonReleaseSeenByPlayerAndWindowOpensOneMenu) {
  MakeActive();
  CountMenus();
  ctrl_->OnPlayerMouseUp(ctrl::kRightButton, 0, 5, 5);
  // The menu opened at tick 0. A report at tick 0 or 1 counts as that same release, and the one at
  // tick 2 is a new one and opens the second menu.
  SendMessageW(window_, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(1, menus_);
  platform::testclock::Advance(1);
  SendMessageW(window_, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(1, menus_);
  platform::testclock::Advance(1);
  SendMessageW(window_, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(2, menus_);
  ctrl_->OnPlayerMouseUp(1, 0, 5, 5);  // left button: nothing
  EXPECT_EQ(2, menus_);
  EXPECT_EQ(S_OK, PutBool(ctrl::DISPID_ENABLECONTEXTMENU, false));
  EXPECT_FALSE(ctrl_->Bar().IsContextMenuEnabled());
  ctrl_->OnPlayerMouseUp(ctrl::kRightButton, 0, 5, 5);
  // Far enough from the last report that only the disabled menu can explain the unchanged count.
  platform::testclock::Advance(10);
  SendMessageW(window_, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(2, menus_);
}

TEST_F(CtrlTest, AFailingBrowserFailsTheWindow) {
  MakeControl();
  // Installed before the window is made, because that is when the browser is created. A factory
  // that gives no browser makes the creation fail, and the control keeps no half-made window.
  SetWebBrowserFactory([](HWND, int, const wchar_t*) { return std::unique_ptr<IWebBrowser>(); });
  EXPECT_FALSE(CreateWindowOf());
  EXPECT_EQ(nullptr, ctrl_->ControlWindow());
}

TEST_F(CtrlTest, WithoutPlayerTheControlDrawsItsPlaceholder) {
  // Unlike the browser, the player is optional: the window is created without it.
  SetMediaPlayerFactory([](HWND, int, const wchar_t*) { return std::unique_ptr<IMediaPlayer>(); });
  MakeControl();
  ctrl_->SetChannelUrl(kAddress);
  ASSERT_TRUE(CreateWindowOf());
  EXPECT_EQ(nullptr, ctrl_->Bar().GetPlayer());
  EXPECT_EQ(0, session_->plays);  // no player: no automatic play
  // Setting properties skips the player.
  ctrl_->SetVolume(20);
  ctrl_->SetMute(true);
  ctrl_->SetFullScreen(true);
  ShowWindow(Browser()->Window(), SW_HIDE);  // it covers the placeholder
  InvalidateRect(window_, nullptr, TRUE);
  platform::ui::test::Pump();
  bool drawn = false;
  // Searches the top left 100 by 16 pixels for one that differs from a pixel at the right edge,
  // which stands for the background. The first difference ends both loops.
  for (int x = 0; x < 100 && !drawn; ++x)
    for (int y = 0; y < 16 && !drawn; ++y)
      drawn = platform::ui::test::PixelOf(window_, x, y) != platform::ui::test::PixelOf(window_, 399, 150);
  EXPECT_TRUE(drawn);
}

TEST_F(CtrlTest, DestroyingTheWindowStopsClosesThePlayerAndTheSession) {
  bool closed = false;
  MakeActive();
  // The fake reports its closing through this bool, which outlives the session.
  session_->closed = &closed;
  ctrl_->SetChannelUrl(kAddress);
  ASSERT_TRUE(ctrl_->Bar().IsPlaying());
  // Fetched before closing and still asked afterwards, which works because the bar keeps the
  // player object after shutting it down.
  CHeadlessPlayer* player = Player();  // kept by the bar
  EXPECT_EQ(S_OK, ctrl_->Close());
  EXPECT_TRUE(closed);
  EXPECT_FALSE(ctrl_->Bar().IsPlaying());
  EXPECT_TRUE(player->IsClosed());
  EXPECT_EQ(nullptr, ctrl_->Bar().GetSession());
  EXPECT_FALSE(IsWindow(window_));
  // Closing is final: a closed control cannot be set up again.
  EXPECT_EQ(E_UNEXPECTED, ctrl_->InitNew());
}

TEST_F(CtrlTest, AControlWithoutWindowClosesItsSessionToo) {
  bool closed = false;
  MakeControl();
  session_->closed = &closed;
  // Drops the test's reference without calling Close, so the control's own destruction has to
  // close the session.
  ctrl_ = nullptr;
  EXPECT_TRUE(closed);
}

// OnStart when a play starts, OnStop when it stops: by Stop, or by itself
// (the kernel gave it up); OnPlay, OnPause and OnError never come.
TEST_F(CtrlTest, EventsAreDeclaredAndOnlyStartAndStopRaised) {
  MakeActive();
  struct Sink : IQKControlEventSink {
    HRESULT OnControlEvent(DISPID id, DISPPARAMS*) override {
      events.push_back(id);
      return S_OK;
    }
    std::vector<DISPID> events;
  } sink;
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, ctrl_->Advise(&sink, &cookie));
  // The sequence expected below: the address change starts a play, Start begins another without a
  // stop event between them, the session's error ends it, and Stop raises OnStop again although
  // the play is already over.
  ctrl_->SetChannelUrl(kAddress);  // AutoStart
  Call(ctrl::DISPID_START);
  session_->events->OnError(session_->current, 1);
  Call(ctrl::DISPID_STOP);
  EXPECT_EQ((std::vector<DISPID>{ctrl::DISPID_ONSTART, ctrl::DISPID_ONSTART, ctrl::DISPID_ONSTOP,
                                 ctrl::DISPID_ONSTOP}),
            sink.events);
  // A play that cannot start raises nothing.
  sink.events.clear();
  // Makes the session refuse to play, so Start fails and no OnStart may be raised.
  session_->playResult = false;
  Call(ctrl::DISPID_START);
  EXPECT_TRUE(sink.events.empty());
  // The sink is a local variable, so it has to be detached before the test ends and TearDown
  // closes the control.
  ctrl_->Unadvise(cookie);
}

}  // namespace
