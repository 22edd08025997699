// The player over libmpv on a screen (a private Xvfb): the video of the
// local media server's stream shows in the player window's native window
// and moves.
#include <gtest/gtest.h>

#include <set>

#include "platform/ui/resource.h"
#include "platform/ui/screen.h"
#include "platform/ui/uitest.h"
#include "platform/ui/winuser.h"
#include "platform/wmf/tests/testmedia.h"
#include "platform/wmp/reaper.h"
#include "platform/wmp/tests/fileserver.h"
#include "testing/screen/xserver.h"
#include "zeptractrl/bar/mpvplayer.h"

// Sanitizer builds: Mesa's software GL driver (the GPU output on a virtual
// display) keeps a little memory after it is unloaded, where no stack can
// name it, so this program leaves leaks unchecked; the player's own memory is
// checked by the headless tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

using screentest::Server;
using screentest::WaitFor;

constexpr int kLeft = 100, kTop = 80, kWidth = 320, kHeight = 240;

class CStates : public IMediaPlayerEvents {
 public:
  void OnPlayerMouseUp(short, short, long, long) override {}
  void OnPlayerDoubleClick(short, short, long, long) override {}
  void OnPlayerStateChange(long state) override { last = state; }
  void OnPlayerError(HRESULT code, const std::wstring&) override { error = code; }
  long last = 0;
  HRESULT error = S_OK;
};

class MpvPlayerScreenTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m_player.reset();
    platform::wmp::WaitDestroyed();
    if (m_host && IsWindow(m_host)) DestroyWindow(m_host);
    platform::ui::test::Pump();
    UnregisterClassW(L"MpvScreenTestHost", platform::ui::ThisModuleInstance());
  }

  void MakePlayer() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.lpszClassName = L"MpvScreenTestHost";
    RegisterClassW(&wc);
    m_host = CreateWindowExW(0, L"MpvScreenTestHost", L"mpv screen test", WS_OVERLAPPED | WS_VISIBLE, kLeft, kTop,
                             kWidth, kHeight, nullptr, nullptr, platform::ui::ThisModuleInstance(), nullptr);
    ASSERT_NE(nullptr, m_host);
    m_player = MpvPlayerFactory()(m_host, 1000, L"WMPPlayer");
    ASSERT_NE(nullptr, m_player);
    m_player->SetEvents(&m_states);
    MoveWindow(m_player->Window(), 0, 0, kWidth, kHeight, TRUE);
  }

  // Colours on a grid over the player's area of the screen.
  std::vector<unsigned long> Sample() {
    std::vector<unsigned long> colours;
    for (int y = 8; y < kHeight; y += 16) {
      for (int x = 8; x < kWidth; x += 16) colours.push_back(Server()->RootPixel(kLeft + x, kTop + y));
    }
    return colours;
  }

  HWND m_host = nullptr;
  std::unique_ptr<IMediaPlayer> m_player;
  CStates m_states;
};

// A host window with the player filling it; false (the test skipped) when
// the window services show nothing on a screen or make no native windows.
#define MAKE_PLAYER_ON_SCREEN()                                                                  \
  do {                                                                                           \
    ZEP_REQUIRE_SCREEN();                                                                        \
    if (!platform::ui::screen::OnScreen()) GTEST_SKIP() << "the window services show nothing"; \
    MakePlayer();                                                                                \
    if (HasFatalFailure()) return;                                                               \
    if (platform::ui::screen::NativeWindow(m_player->Window()) == 0) {                          \
      GTEST_SKIP() << "the window services make no native windows";                             \
    }                                                                                            \
  } while (0)

TEST_F(MpvPlayerScreenTest, TheVideoShowsInThePlayerWindowAndMoves) {
  MAKE_PLAYER_ON_SCREEN();

  wmftest::TempDir dir;
  wmftest::MediaSpec spec;
  spec.seconds = 8.0;
  spec.size = "320x240";
  spec.rate = 25;
  const std::vector<uint8_t> media = wmftest::ReadFileBytes(wmftest::GenerateAsf(dir.Path(), spec));
  ASSERT_FALSE(media.empty());
  wmptest::CFileServer server(media, "video/x-ms-asf");
  ASSERT_EQ(S_OK, m_player->PutStretchToFit(true));
  ASSERT_EQ(S_OK, m_player->PutMute(true));
  ASSERT_EQ(S_OK, m_player->PutURL(L"http://127.0.0.1:" + std::to_wstring(server.Port())));
  ASSERT_EQ(S_OK, m_player->Play());
  ASSERT_TRUE(WaitFor([&] { return m_states.last == 3 || m_states.error != S_OK; }, 20000));
  ASSERT_EQ(S_OK, m_states.error);

  // The test picture: many colours, not the black of an empty player.
  std::vector<unsigned long> first;
  ASSERT_TRUE(WaitFor([&] {
    first = Sample();
    return std::set<unsigned long>(first.begin(), first.end()).size() >= 4;
  }, 10000));
  // A second later the picture has moved on.
  WaitFor([] { return false; }, 1000);
  EXPECT_TRUE(WaitFor([&] { return Sample() != first; }, 5000));
}

TEST_F(MpvPlayerScreenTest, TheControlWindowMayGoFirst) {
  MAKE_PLAYER_ON_SCREEN();
  // The idle player's video output is up (black) before the windows go.
  ASSERT_TRUE(WaitFor([&] { return Server()->RootPixel(kLeft + kWidth / 2, kTop + kHeight / 2) == 0; }));
  WaitFor([] { return false; }, 300);
  DestroyWindow(m_host);
  m_host = nullptr;
  EXPECT_FALSE(m_player->HasControls());
  EXPECT_EQ(S_OK, m_player->Close());
  m_player.reset();
  // The window services go on (an X error now would end the process).
  HWND again = CreateWindowExW(0, L"MpvScreenTestHost", L"after", WS_OVERLAPPED | WS_VISIBLE, kLeft, kTop, 50, 50,
                               nullptr, nullptr, platform::ui::ThisModuleInstance(), nullptr);
  ASSERT_NE(nullptr, again);
  EXPECT_TRUE(WaitFor([&] { return Server()->FindWindowByTitle("after") != 0; }));
  DestroyWindow(again);
}

}  // namespace
