// The player over libmpv in its window, headless: the window's button
// releases and double-clicks reach the events with the player's bits, play
// states and errors reach them from the UI thread's queue, and only the
// local media server's address is played.
#include "zeptractrl/bar/mpvplayer.h"

#include <gtest/gtest.h>

#include "platform/ui/resource.h"
#include "platform/ui/ui.h"
#include "platform/ui/uitest.h"
#include "platform/wmf/tests/testmedia.h"
#include "platform/wmp/reaper.h"
#include "platform/wmp/tests/fileserver.h"
#include "testing/waitfor.h"

namespace {

namespace uitest = platform::ui::test;

// One record serves all four events, so the test can compare their order in a single list.
// Equality leaves out the text: two errors with the same code are equal whatever they say, and
// tests that care about the text look at it themselves.
struct Heard {
  enum Kind { kUp, kDouble, kState, kError } kind;
  long a = 0, b = 0, x = 0, y = 0;  // button and shift, or state, or code
  std::wstring text;
  bool operator==(const Heard& o) const {
    return kind == o.kind && a == o.a && b == o.b && x == o.x && y == o.y;
  }
};

class CSink : public IMediaPlayerEvents {
 public:
  void OnPlayerMouseUp(short button, short shift, long x, long y) override {
    heard.push_back({Heard::kUp, button, shift, x, y, {}});
  }
  void OnPlayerDoubleClick(short button, short shift, long x, long y) override {
    heard.push_back({Heard::kDouble, button, shift, x, y, {}});
  }
  void OnPlayerStateChange(long state) override { heard.push_back({Heard::kState, state, 0, 0, 0, {}}); }
  void OnPlayerError(HRESULT code, const std::wstring& text) override {
    // The record is stored before onError runs, because that callback may destroy the player. The
    // sink belongs to the fixture and outlives it.
    heard.push_back({Heard::kError, code, 0, 0, 0, text});
    if (onError) onError();
  }
  // Searches the whole history, so a state that was soon followed by another still counts.
  bool HeardState(long state) const {
    for (const Heard& h : heard) {
      if (h.kind == Heard::kState && h.a == state) return true;
    }
    return false;
  }
  // Gives the first error. The pointer leads into the vector, so it holds only until the next
  // event is added or the list is cleared.
  const Heard* ErrorHeard() const {
    for (const Heard& h : heard) {
      if (h.kind == Heard::kError) return &h;
    }
    return nullptr;
  }
  std::vector<Heard> heard;
  std::function<void()> onError;
};

class MpvPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.lpszClassName = L"MpvPlayerTestHost";
    RegisterClassW(&wc);
    m_parent = CreateWindowExW(0, L"MpvPlayerTestHost", L"host", WS_VISIBLE, 10, 10, 200, 150, nullptr, nullptr,
                               platform::ui::ThisModuleInstance(), nullptr);
    ASSERT_NE(nullptr, m_parent);
    // The id and the name given here are read back from the window in the first test.
    m_player = MpvPlayerFactory()(m_parent, 1000, L"WMPPlayer");
    ASSERT_NE(nullptr, m_player);
    m_player->SetEvents(&m_sink);
    // Makes the window 160 by 120, so the clicks of the tests fall inside it and (80, 60) is its
    // middle.
    MoveWindow(m_player->Window(), 0, 0, 160, 120, FALSE);
    uitest::Pump();
  }
  void TearDown() override {
    // The player goes first, while its parent window and the sink it reports to still exist;
    // m_sink is declared after m_player and would otherwise be destroyed before it. The class is
    // unregistered last, since that fails while one of its windows is left.
    m_player.reset();
    platform::wmp::WaitDestroyed();
    if (m_parent) DestroyWindow(m_parent);
    uitest::Pump();
    UnregisterClassW(L"MpvPlayerTestHost", platform::ui::ThisModuleInstance());
  }
  // Pumps the queue between checks: the player's states and errors arrive through this thread's
  // queue, so a wait that only slept would never see them.
  bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return StepUntil(done, [] { uitest::Pump(); }, limitMs, 5);
  }

  HWND m_parent = nullptr;
  std::unique_ptr<IMediaPlayer> m_player;
  CSink m_sink;
};

TEST_F(MpvPlayerTest, IsABlackChildWindowOfTheControl) {
  const HWND hwnd = m_player->Window();
  EXPECT_EQ(m_parent, GetParent(hwnd));
  EXPECT_EQ(1000, GetDlgCtrlID(hwnd));
  wchar_t name[32] = {};
  GetWindowTextW(hwnd, name, 32);
  EXPECT_STREQ(L"WMPPlayer", name);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(m_player->HasControls());
  // Paints the window now, so that the pixel read next is the player's own drawing.
  UpdateWindow(hwnd);
  EXPECT_EQ(RGB(0, 0, 0), uitest::PixelOf(hwnd, 80, 60));
}

TEST_F(MpvPlayerTest, ButtonReleasesAndDoubleClicksReachTheEvents) {
  const HWND hwnd = m_player->Window();
  // These clicks lie away from (70, 50), so the first click there is not taken as the second half
  // of a double-click.
  uitest::ClickIn(hwnd, 10, 20);
  uitest::MouseButtonIn(hwnd, WM_RBUTTONDOWN, 30, 40);
  uitest::MouseButtonIn(hwnd, WM_RBUTTONUP, 30, 40);
  uitest::Pump();
  // A second click at the same place soon after is a double-click (the
  // class takes them).
  uitest::ClickIn(hwnd, 70, 50);
  uitest::ClickIn(hwnd, 70, 50);
  uitest::Pump();
  // The second press is itself the double-click, so kDouble comes before the release that ends it.
  // The two clicks at (70, 50) thus give up, double, up.
  const std::vector<Heard> want = {
      {Heard::kUp, 1, 0, 10, 20, {}},     {Heard::kUp, 2, 0, 30, 40, {}},
      {Heard::kUp, 1, 0, 70, 50, {}},     {Heard::kDouble, 1, 0, 70, 50, {}},
      {Heard::kUp, 1, 0, 70, 50, {}},
  };
  EXPECT_EQ(want, m_sink.heard);
}

TEST_F(MpvPlayerTest, ButtonAndShiftBitsOfEveryRelease) {
  // The window message and the event use different bits: 0x0004 (shift) becomes 1 and 0x0008
  // (control) becomes 2, so both together, 0x000C, become 3. Buttons are told as 1 for left, 2 for
  // right and 4 for middle.
  constexpr WPARAM kShift = 0x0004, kControl = 0x0008;
  struct Case {
    UINT message;
    WPARAM keys;
    Heard want;
  } cases[] = {
      {WM_LBUTTONUP, kShift, {Heard::kUp, 1, 1, 3, 4, {}}},
      {WM_RBUTTONUP, kControl, {Heard::kUp, 2, 2, 3, 4, {}}},
      {0x0208, kShift | kControl, {Heard::kUp, 4, 3, 3, 4, {}}},  // middle
      {WM_LBUTTONDBLCLK, 0, {Heard::kDouble, 1, 0, 3, 4, {}}},
      {WM_RBUTTONDBLCLK, kShift, {Heard::kDouble, 2, 1, 3, 4, {}}},
  };
  for (const Case& c : cases) {
    m_sink.heard.clear();
    // SendMessageW runs the window procedure before it returns, so the event is in the sink
    // without pumping.
    SendMessageW(m_player->Window(), c.message, c.keys, MAKELPARAM(3, 4));
    ASSERT_EQ(1u, m_sink.heard.size()) << c.message;
    EXPECT_EQ(c.want, m_sink.heard[0]) << c.message;
  }
  m_sink.heard.clear();
  // A press alone tells nothing; the event belongs to the release.
  SendMessageW(m_player->Window(), WM_LBUTTONDOWN, 0, MAKELPARAM(3, 4));
  EXPECT_TRUE(m_sink.heard.empty());
}

TEST_F(MpvPlayerTest, OnlyTheLocalMediaServerIsPlayed) {
  // The refusal is told twice: at once by the return value, and later by an error event with the
  // same code, which needs the queue pumped.
  EXPECT_EQ(E_INVALIDARG, m_player->PutURL(L"http://192.0.2.1:80/"));
  ASSERT_TRUE(PumpUntil([&] { return m_sink.ErrorHeard() != nullptr; }));
  EXPECT_EQ(E_INVALIDARG, m_sink.ErrorHeard()->a);
  EXPECT_FALSE(m_sink.ErrorHeard()->text.empty());
}

TEST_F(MpvPlayerTest, AFailedRequestAndACoreThatEndedReachTheEvents) {
  // The tests below need Core(), which the IMediaPlayer interface does not offer; the factory's
  // player is a CMpvPlayer.
  auto* player = static_cast<CMpvPlayer*>(m_player.get());
  // A set the core takes and then refuses, under the volume's reply id, then
  // under the stop's: the failed volume reaches no event (the play goes on),
  // the failed stop does.
  const char* refused[] = {"set", "volume", "loud", nullptr};
  // The return value only says that the command was queued. "loud" is no number, so the set itself
  // fails later, in a reply that carries the id given here, and that id decides how the failure is
  // treated.
  ASSERT_GE(mpv_command_async(player->Core().HandleForTests(),
                              player->Core().ReplyIdForTests(platform::wmp::kRequestVolume), refused),
            0);
  ASSERT_GE(mpv_command_async(player->Core().HandleForTests(),
                              player->Core().ReplyIdForTests(platform::wmp::kRequestStop), refused),
            0);
  ASSERT_TRUE(PumpUntil([&] { return m_sink.ErrorHeard() != nullptr; }));
  // rfind with position 0 tests for a beginning: it gives 0 only if the text starts with these
  // words.
  EXPECT_EQ(0u, m_sink.ErrorHeard()->text.rfind(L"Stopping failed: ", 0)) << m_sink.ErrorHeard()->text.c_str();
  // The volume's command was queued before the stop's, so exactly one event means that its failure
  // was dropped and not merely late.
  EXPECT_EQ(1u, m_sink.heard.size());
  EXPECT_TRUE(m_player->HasControls());
  m_sink.heard.clear();
  const char* quit[] = {"quit", nullptr};
  // Ends the core from inside. Afterwards the player object still exists but has no controls, and
  // its calls return E_FAIL.
  ASSERT_GE(mpv_command_async(player->Core().HandleForTests(), 0, quit), 0);
  ASSERT_TRUE(PumpUntil([&] { return m_sink.ErrorHeard() != nullptr; }));
  EXPECT_EQ(platform::wmp::PlayerEndedCode(), m_sink.ErrorHeard()->a);
  EXPECT_FALSE(m_player->HasControls());
  EXPECT_EQ(E_FAIL, m_player->Play());
  EXPECT_EQ(E_FAIL, m_player->PutVolume(10));
}

TEST_F(MpvPlayerTest, PlaysAndStopsTellingItsStates) {
  wmftest::TempDir dir;
  const std::vector<uint8_t> media = wmftest::ReadFileBytes(wmftest::GenerateAsf(dir.Path()));
  ASSERT_FALSE(media.empty());
  wmptest::CFileServer server(media, "video/x-ms-asf");
  auto* player = static_cast<CMpvPlayer*>(m_player.get());
  // As the bar does: stretch, no controls, no menu, then the address and play.
  EXPECT_EQ(S_OK, player->PutStretchToFit(true));
  EXPECT_EQ(S_OK, player->PutUiMode(L"none"));
  EXPECT_EQ(S_OK, player->PutEnableContextMenu(false));
  // Above the range on purpose: 140 is cut to 100, as read back below.
  EXPECT_EQ(S_OK, player->PutVolume(140));
  EXPECT_EQ(S_OK, player->PutMute(true));
  ASSERT_EQ(S_OK, player->PutURL(L"http://127.0.0.1:" + std::to_wstring(server.Port())));
  ASSERT_EQ(S_OK, player->Play());
  // State 3 is waited for after Play and state 1 after Stop. The volume is read in between, while
  // the core is running.
  ASSERT_TRUE(PumpUntil([&] { return m_sink.HeardState(3); }));
  long volume = 0;
  bool mute = false;
  EXPECT_EQ(S_OK, player->Core().GetVolume(&volume));
  EXPECT_EQ(100, volume);
  EXPECT_EQ(S_OK, player->Core().GetMute(&mute));
  EXPECT_TRUE(mute);
  EXPECT_EQ(L"none", player->UiMode());
  EXPECT_FALSE(player->ContextMenuEnabled());
  ASSERT_EQ(S_OK, player->Stop());
  ASSERT_TRUE(PumpUntil([&] { return m_sink.HeardState(1); }));
  // Looks at the whole history, so an error during the start or the stop would fail the test too.
  EXPECT_EQ(nullptr, m_sink.ErrorHeard());
}

TEST_F(MpvPlayerTest, FullScreenIsRememberedHeadless) {
  // Starts as true, so the false below proves that GetFullScreen wrote the value.
  bool fullScreen = true;
  ASSERT_EQ(S_OK, m_player->GetFullScreen(&fullScreen));
  EXPECT_FALSE(fullScreen);
  ASSERT_EQ(S_OK, m_player->PutFullScreen(true));
  ASSERT_EQ(S_OK, m_player->GetFullScreen(&fullScreen));
  EXPECT_TRUE(fullScreen);
  EXPECT_EQ(S_OK, m_player->Close());
  // Close drops the remembered full screen, and the question is still answered with S_OK.
  ASSERT_EQ(S_OK, m_player->GetFullScreen(&fullScreen));
  EXPECT_FALSE(fullScreen);
}

TEST_F(MpvPlayerTest, ClosingTwiceIsHarmless) {
  EXPECT_EQ(S_OK, m_player->Close());
  EXPECT_EQ(S_OK, m_player->Close());
  EXPECT_FALSE(m_player->HasControls());
  EXPECT_EQ(E_FAIL, m_player->PutURL(L"http://127.0.0.1:80"));
  EXPECT_EQ(E_FAIL, m_player->Play());
  uitest::ClickIn(m_player->Window(), 5, 5);  // its window still hears the mouse
  uitest::Pump();
  // The one event is the button release; neither Close nor the refused calls queued a state or an
  // error.
  EXPECT_EQ(1u, m_sink.heard.size());
}

TEST_F(MpvPlayerTest, AnEventSinkMayDestroyThePlayer) {
  // Kept in a variable because the player can no longer be asked for it once it is gone.
  const HWND hwnd = m_player->Window();
  // Destroys the player from inside its own event call, so the player must not touch its members
  // once OnPlayerError has returned.
  m_sink.onError = [&] { m_player.reset(); };
  const uint16_t port = wmptest::ClosedPort();
  // The address is a local one and is accepted with S_OK; the failure to connect comes later as an
  // event, which is what runs onError.
  ASSERT_EQ(S_OK, m_player->PutURL(L"http://127.0.0.1:" + std::to_wstring(port)));
  ASSERT_TRUE(PumpUntil([&] { return m_sink.ErrorHeard() != nullptr; }));
  EXPECT_EQ(nullptr, m_player);
  EXPECT_FALSE(IsWindow(hwnd));
  const size_t heard = m_sink.heard.size();
  uitest::Pump();
  EXPECT_EQ(heard, m_sink.heard.size());  // the ready state after the error went with it
}

}  // namespace
