// The player control on a screen, used as a person would: a channel served
// on loopback in this process, played through the real kernel module in a
// top-level window of a private X server, watched and driven through the X
// server itself (what it shows, pointer input through XTEST, the window
// manager's close request).
//
// The clock runs: the kernel, the transport and the media player take real
// time. Every wait is bounded; nothing sleeps for a fixed time.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/resource.h"
#include "platform/ui/screen.h"
#include "platform/ui/uitest.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win32/text.h"
#include "shared/pooled.h"
#include "testing/screen/play/channelstage.h"
#include "testing/screen/play/frames.h"
#include "testing/screen/play/playerchoice.h"
#include "testing/screen/play/popupwatch.h"
#include "testing/screen/xserver.h"
#include "zeptractrl/bar/barids.h"
#include "zeptractrl/bar/kernelbarsession.h"
#include "zeptractrl/ctrl/zeptractrlctrl.h"

namespace {

using screenplay::ChangedShare;
using screenplay::Frame;
using screenplay::GreyShare;
using screenplay::OffColourShare;
using SteadyClock = std::chrono::steady_clock;

constexpr wchar_t kHostClass[] = L"PlayerScreenTestHost";
constexpr char kHostTitle[] = "Player screen test";
constexpr wchar_t kChannelName[] = L"\u65B0\u95FB\u9891\u9053";  // "news channel"
constexpr int kWidth = 640;
constexpr int kHeight = 360 + bar::kBarHeight;
constexpr int kPlayMs = 60000;   // joining, fetching and the player's start
constexpr int kShowMs = 20000;   // the first pictures
constexpr int kInputMs = 10000;  // input reaching the control
constexpr int kLeaveMs = 20000;  // the leaving report after the stop
constexpr uint16_t kEnterCode = 45;
constexpr uint16_t kStatusCode = 46;
constexpr uint32_t kStatusInk = 0xFFFFFF;  // the bar's status text colour

bool EndsWithPlaying(const std::wstring& status) {
  // "... - Playing (<n>%)", or "Playing (<n>%)" before the name is known
  const std::wstring text = L" - " + status;
  const size_t at = text.rfind(L" - Playing (");
  if (at == std::wstring::npos || text.size() < at + 15 || text.back() != L')' || text[text.size() - 2] != L'%')
    return false;
  const std::wstring digits = text.substr(at + 12, text.size() - 2 - (at + 12));
  return !digits.empty() && digits.size() <= 3 &&
         std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

Frame Snapshot(HWND hwnd) {
  Frame f;
  if (!platform::ui::test::ReadPixels(hwnd, &f.rgba, &f.width, &f.height)) return Frame{};
  return f;
}

class PlayerScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEP_REQUIRE_SCREEN();
    server_ = screentest::Server();
    systemFonts_ = platform::ui::test::UseSystemFonts(true);
    fontsSet_ = true;
    choice_ = std::make_unique<screenplay::PlayerChoice>();

    std::string error;
    ASSERT_TRUE(stage_.Start(platform::Utf8ToWide(ZEP_BIN_DIR), kChannelName, &error)) << error;

    WNDCLASSW wc{};
    wc.lpfnWndProc = &HostProc;
    wc.lpszClassName = kHostClass;
    wc.hInstance = platform::ui::ThisModuleInstance();
    RegisterClassW(&wc);
    const std::wstring title = platform::Utf8ToWide(kHostTitle);
    host_ = CreateWindowExW(0, kHostClass, title.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                            nullptr, platform::ui::ThisModuleInstance(), nullptr);
    ASSERT_NE(nullptr, host_);
    g_test = this;

    ctrl_ = CreatePooled<CZEPTRACTRLCtrl>(CreateKernelBarSession());
    ASSERT_EQ(S_OK, ctrl_->InitNew());
    ctrl_->SetChannelUrl(stage_.Address());  // AutoStart plays it
    const RECT r{0, 0, kWidth, kHeight};
    started_ = SteadyClock::now();
    ASSERT_EQ(S_OK, ctrl_->CreateControlWindow(host_, &r, &window_));
    ASSERT_TRUE(screentest::WaitFor([&] { return EndsWithPlaying(ctrl_->Bar().GetStatusText()); }, kPlayMs))
        << platform::WideToUtf8(ctrl_->Bar().GetStatusText()) << "; the server saw " << stage_.SeenCount(kEnterCode)
        << " entries and " << stage_.SeenCount(kStatusCode) << " status requests; the source answered "
        << stage_.PackagesAnswered() << " package requests";
    playingMs_ = MsSinceStart();
    ASSERT_NE(nullptr, ctrl_->Bar().GetPlayer());
    hostX_ = server_->FindWindowByTitle(kHostTitle);
    ASSERT_NE(0u, hostX_);
  }

  void TearDown() override {
    g_test = nullptr;
    if (ctrl_) ctrl_->Close();
    ctrl_ = nullptr;
    if (host_ != nullptr && IsWindow(host_)) DestroyWindow(host_);
    if (server_ != nullptr) platform::ui::test::Pump();
    stage_.Stop();
    choice_.reset();
    if (fontsSet_) platform::ui::test::UseSystemFonts(systemFonts_);
  }

  // The host does what a page's browser does when its window is closed:
  // the channel stops while the kernel is still in use, so its leave goes
  // out, and the window hides; the test destroys it after.
  static LRESULT HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE && g_test != nullptr && hwnd == g_test->host_) {
      ++g_test->closeRequests_;
      if (g_test->ctrl_) g_test->ctrl_->Stop();
      ShowWindow(hwnd, SW_HIDE);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  HWND PlayerWindow() { return ctrl_->Bar().GetPlayer()->Window(); }
  // Since the control was made, which starts the play (AutoStart).
  double MsSinceStart() const {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - started_).count();
  }

  // A point of a window's client area on the X server's root: the host is
  // a top-level window without a frame, so its X window's inside is its
  // window rectangle.
  POINT RootPoint(HWND hwnd, int x, int y) {
    screentest::XServer::Geometry g;
    RECT hostRect{};
    if (!server_->GetGeometry(hostX_, &g) || !GetWindowRect(host_, &hostRect)) return POINT{-1, -1};
    const POINT p = platform::ui::test::ScreenPoint(hwnd, x, y);
    return POINT{g.x + (p.x - hostRect.left), g.y + (p.y - hostRect.top)};
  }
  POINT PlayerCentre() {
    RECT rc{};
    GetClientRect(PlayerWindow(), &rc);
    return RootPoint(PlayerWindow(), rc.right / 2, rc.bottom / 2);
  }

  screentest::XServer* server_ = nullptr;
  screenplay::ChannelStage stage_;
  std::unique_ptr<screenplay::PlayerChoice> choice_;
  bool systemFonts_ = false;
  bool fontsSet_ = false;
  HWND host_ = nullptr;
  HWND window_ = nullptr;
  unsigned long hostX_ = 0;
  int closeRequests_ = 0;
  CQKPtr<CZEPTRACTRLCtrl> ctrl_;
  SteadyClock::time_point started_;
  double playingMs_ = -1;

  static PlayerScreenTest* g_test;
};

PlayerScreenTest* PlayerScreenTest::g_test = nullptr;

TEST_F(PlayerScreenTest, ShowsMovingVideoWhilePlaying) {
  HWND player = PlayerWindow();
  Frame first;
  ASSERT_TRUE(screentest::WaitFor(
      [&] {
        first = Snapshot(player);
        return OffColourShare(first) > 0.2;
      },
      kShowMs))
      << "the player area shows one colour";
  Frame later;
  EXPECT_TRUE(screentest::WaitFor(
      [&] {
        later = Snapshot(player);
        return ChangedShare(first, later) > 0.01;
      },
      kShowMs))
      << "the picture does not move";
  // Still a picture, not a blank player (one frame may be caught half
  // decoded, grey where the stream joined: the next ones fill in).
  EXPECT_TRUE(screentest::WaitFor([&] { return OffColourShare(Snapshot(player)) > 0.2; }, kShowMs))
      << "the player area went blank";
  EXPECT_TRUE(EndsWithPlaying(ctrl_->Bar().GetStatusText()));
  EXPECT_GT(stage_.PackagesAnswered(), 0u);
}

// The first picture the player shows is whole: the local media server hands
// it the stream from a video key frame, so no frame is decoded against a
// missing picture (grey blocks). Prints the times from Start to "playing",
// to the first picture and to the first whole one; asserts no time.
TEST_F(PlayerScreenTest, TheFirstPictureIsWhole) {
  HWND player = PlayerWindow();
  struct Seen {
    double ms;
    double off;
    double grey;
  };
  std::vector<Seen> seen;
  double firstMs = -1;
  ASSERT_TRUE(screentest::WaitFor(
      [&] {
        const Frame f = Snapshot(player);
        const double ms = MsSinceStart();
        const double off = OffColourShare(f);
        seen.push_back(Seen{ms, off, GreyShare(f)});
        if (firstMs < 0 && off > 0.2) firstMs = ms;
        return firstMs >= 0 && ms > firstMs + 3000;
      },
      kShowMs + 3000))
      << "no picture";
  // The grey the moving picture has of its own, for the record: the median
  // over its last second.
  std::vector<double> steady;
  for (const Seen& s : seen)
    if (s.ms > firstMs + 2000 && s.off > 0.2) steady.push_back(s.grey);
  ASSERT_FALSE(steady.empty());
  std::sort(steady.begin(), steady.end());
  const double ownGrey = steady[steady.size() / 2];
  double wholeMs = -1, worstGrey = 0;
  int greyPictures = 0;
  for (const Seen& s : seen) {
    if (s.off <= 0.2) continue;
    // The demo picture's own grey stays under a tenth (its moving pattern
    // crosses it); a picture decoded against a missing one is mostly grey.
    if (s.grey > 0.2) {
      ++greyPictures;
      worstGrey = std::max(worstGrey, s.grey);
    } else if (wholeMs < 0) {
      wholeMs = s.ms;
    }
  }
  std::printf("start to playing %.0f ms, to the first picture %.0f ms, to the first whole picture %.0f ms; "
              "%d snapshots with grey blocks (grey share up to %.2f, the picture's own %.2f), %zu snapshots\n",
              playingMs_, firstMs, wholeMs, greyPictures, worstGrey, ownGrey, seen.size());
  EXPECT_GE(wholeMs, 0) << "no whole picture";
  EXPECT_EQ(0, greyPictures) << "pictures with grey blocks, grey share up to " << worstGrey;
}

// The name is drawn with the system's fonts: its four glyph cells each
// carry ink and no two are alike (the built-in font's hollow boxes would
// be the same four times).
TEST_F(PlayerScreenTest, ShowsAChineseChannelNameInItsGlyphs) {
  ASSERT_TRUE(screentest::WaitFor(
      [&] { return ctrl_->Bar().GetStatusText().rfind(kChannelName, 0) == 0; }, kInputMs))
      << platform::WideToUtf8(ctrl_->Bar().GetStatusText()) << "; information asked " << stage_.SeenCount(43)
      << " times, the bar's name " << platform::WideToUtf8(ctrl_->Bar().GetChannelName());
  HWND bar = ctrl_->Bar().GetSafeHwnd();
  ASSERT_NE(nullptr, bar);
  UpdateWindow(bar);  // the name painted
  const Frame f = Snapshot(bar);
  ASSERT_FALSE(f.Empty());

  // Where each glyph of the name ends, measured in the bar's font.
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(nullptr, dc);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  std::vector<int> ends{0};
  for (int n = 1; n <= 4; ++n) {
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, kChannelName, n, &size));
    ends.push_back(size.cx);
  }
  SelectObject(dc, old);
  DeleteDC(dc);

  const int backgroundX = f.width - bar::kStatusRightMargin - 2;
  std::vector<std::vector<uint8_t>> cells;
  for (int i = 0; i < 4; ++i) {
    ASSERT_GT(ends[i + 1], ends[i]) << "glyph " << i << " takes no room";
    cells.push_back(screenplay::InkMask(f, bar::kStatusLeft + ends[i], 0, bar::kStatusLeft + ends[i + 1], f.height,
                                        kStatusInk, backgroundX));
    const int ink = static_cast<int>(std::count(cells.back().begin(), cells.back().end(), 1));
    EXPECT_GE(ink, 12) << "glyph " << i << " shows no ink";
  }
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const std::vector<uint8_t>& a = cells[i];
      const std::vector<uint8_t>& b = cells[j];
      size_t differ = 0;
      for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) differ += a[k] != b[k];
      EXPECT_GE(differ, 8u) << "glyphs " << i << " and " << j << " look alike";
    }
}

TEST_F(PlayerScreenTest, RightClickOnThePlayerOpensTheContextMenu) {
  const POINT at = PlayerCentre();
  // A bare point of the screen, off the host window, to dismiss with.
  screenplay::PopupWatch watch(server_->DisplayName(), server_->Width() - 5, server_->Height() - 5, 20000);
  server_->Click(3, at.x, at.y);
  ASSERT_TRUE(screentest::WaitFor([&] { return watch.Done(); }, 30000));
  const screenplay::PopupWatch::Seen seen = watch.Result();
  ASSERT_NE(0u, seen.window) << "no menu window appeared";
  EXPECT_GT(seen.width, 20);
  EXPECT_GT(seen.height, 20);
  EXPECT_GT(OffColourShare(seen.picture), 0.01) << "the menu shows no items";
  EXPECT_TRUE(seen.closed) << "the menu did not close";
  screentest::WaitFor([] { return platform::ui::test::OpenMenuWindow() == nullptr; }, kInputMs);
  EXPECT_EQ(nullptr, platform::ui::test::OpenMenuWindow());
}

TEST_F(PlayerScreenTest, DoubleClickOnThePlayerTogglesFullScreen) {
  HWND player = PlayerWindow();
  const POINT at = PlayerCentre();
  server_->DoubleClick(1, at.x, at.y);
  ASSERT_TRUE(screentest::WaitFor([&] { return ctrl_->GetFullScreen(); }, kInputMs));
  const unsigned long native = platform::ui::screen::NativeWindow(player);
  ASSERT_NE(0u, native);
  screentest::XServer::Geometry g;
  EXPECT_TRUE(screentest::WaitFor(
      [&] {
        return server_->GetGeometry(native, &g) && g.viewable && g.x == 0 && g.y == 0 && g.width == server_->Width() &&
               g.height == server_->Height();
      },
      kInputMs))
      << "the video covers " << g.width << "x" << g.height << " at " << g.x << "," << g.y;

  // The full-screen picture takes the input now.
  server_->DoubleClick(1, server_->Width() / 2, server_->Height() / 2);
  ASSERT_TRUE(screentest::WaitFor([&] { return !ctrl_->GetFullScreen(); }, kInputMs));
  EXPECT_TRUE(screentest::WaitFor(
      [&] { return server_->GetGeometry(native, &g) && g.width < server_->Width() && g.height < server_->Height(); },
      kInputMs));
}

TEST_F(PlayerScreenTest, DraggingTheVolumeThumbSetsTheVolume) {
  CUIVolumeControl& slider = ctrl_->Bar().VolumeSlider();
  HWND sliderWindow = slider.GetSafeHwnd();
  ASSERT_NE(nullptr, sliderWindow);
  const double before = ctrl_->GetVolume();
  const RECT thumb = slider.GetThumbRect();
  RECT track{};
  GetClientRect(sliderWindow, &track);
  const POINT from = RootPoint(sliderWindow, (thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2);
  // To a quarter of the travel: well away from the start (100 at first).
  const int toX = CUIVolumeControl::kTravelLeft + (track.right - CUIVolumeControl::kTravelLeft -
                                                   CUIVolumeControl::kTravelRight) / 4;
  const POINT to = RootPoint(sliderWindow, toX, (thumb.top + thumb.bottom) / 2);
  server_->Drag(from.x, from.y, to.x, to.y);
  ASSERT_TRUE(screentest::WaitFor([&] { return !slider.IsDragging() && ctrl_->GetVolume() != before; }, kInputMs))
      << "volume " << ctrl_->GetVolume();
  const double volume = ctrl_->GetVolume();
  EXPECT_LT(volume, before);
  EXPECT_GE(volume, 5.0);
  EXPECT_LE(volume, 50.0);
  long playerVolume = -1;
  ASSERT_TRUE(screentest::WaitFor(
      [&] { return choice_->Volume(ctrl_->Bar().GetPlayer(), &playerVolume) && playerVolume == long(volume + 0.5); },
      kInputMs))
      << "the player's volume is " << playerVolume << ", the control's " << volume;
}

// The channel goes away while it plays: once the picture starves the bar
// says it buffers, then the play ends with why and the waiting page, which
// says the same, shows again over the player.
TEST_F(PlayerScreenTest, AChannelThatGoesAwayIsSaidOnTheBarAndTheWaitingPage) {
  stage_.GoAway();
  const auto gone = std::chrono::steady_clock::now();
  bool buffering = false;
  const std::wstring lost = L"the connection to the channel was lost";
  ASSERT_TRUE(screentest::WaitFor(
      [&] {
        const std::wstring status = ctrl_->Bar().GetStatusText();
        buffering = buffering || status.find(L" - Buffering (") != std::wstring::npos;
        return status.find(lost) != std::wstring::npos;
      },
      60000))
      << platform::WideToUtf8(ctrl_->Bar().GetStatusText());
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone).count();
  std::printf("the play ended %lld ms after the channel went: %s\n", ms,
              platform::WideToUtf8(ctrl_->Bar().GetStatusText()).c_str());
  EXPECT_TRUE(buffering) << "the bar never said it was buffering again";
  EXPECT_LT(ms, 45000);
  EXPECT_TRUE(ctrl_->IsWaitingPageVisible());
  EXPECT_EQ(L"Cannot play the channel", ctrl_->Bar().GetWaitingText().state);
  RECT player{};
  GetWindowRect(PlayerWindow(), &player);
  EXPECT_TRUE(player.right <= player.left || player.bottom <= player.top) << "the player still covers the page";
}

TEST_F(PlayerScreenTest, ClosingTheWindowLeavesTheChannel) {
  const size_t reportsBefore = stage_.ReportedServiceTypes().size();
  server_->CloseWindow(hostX_);
  ASSERT_TRUE(screentest::WaitFor([&] { return closeRequests_ > 0; }, kInputMs)) << "the close request was not taken";
  EXPECT_FALSE(ctrl_->Bar().IsPlaying());
  EXPECT_EQ(0, ctrl_->Bar().GetSession()->GetState());
  EXPECT_TRUE(screentest::WaitFor(
      [&] {
        const std::vector<uint32_t> types = stage_.ReportedServiceTypes();
        return types.size() > reportsBefore && types.back() == 0;
      },
      kLeaveMs))
      << "no leaving report reached the channel server";
  screentest::XServer::Geometry g;
  EXPECT_TRUE(server_->GetGeometry(hostX_, &g) && !g.viewable) << "the window still shows";
}

}  // namespace
