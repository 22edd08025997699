// zeptra-player on a screen, as a person runs it: `zepplay --serve` serves a
// channel on loopback, `zeptra-player <address>` (both child processes of
// the test, killed at the end whatever happens) shows it in a window of a
// private X server. The test finds the window by its title,
// reads the picture from the X server, closes the window as a window manager
// would and expects the program to end well and the server to hear the
// viewer leave.
//
// The clock runs: both programs take real time. Every wait is bounded.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's names.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/screen/xserver.h"
#include "zeptractrl/ctrl/screentests/childprocess.h"
#include "zeptractrl/ctrl/screentests/frames.h"
#include "zeptractrl/ctrl/screentests/xgrab.h"

// After gtest (Xlib's macros).
#include <X11/keysym.h>

namespace {

using screenplay::ChangedShare;
using screenplay::ChildProcess;
using screenplay::Frame;
using screenplay::OffColourShare;

constexpr char kServing[] = "zepplay: serving ";
constexpr char kLeft[] = "leaving report (48, service type 0) received";
// Bounds well inside the test's own time limit (120 s), so a failure says
// where it stopped.
constexpr int kBarHeight = 32;   // the control's bar, below the picture
constexpr int kStartMs = 30000;  // the media made and the server up
constexpr int kWindowMs = 20000;  // the player's window shown
constexpr int kShowMs = 30000;   // joining, fetching and the first pictures
constexpr int kEndMs = 15000;    // the close request to the end

class HostScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEP_REQUIRE_SCREEN();
    server_ = screentest::Server();
    serve_ = std::make_unique<ChildProcess>(std::vector<std::string>{std::string(ZEP_BIN_DIR) + "zepplay", "--serve"});
    ASSERT_TRUE(serve_->Started());
    ASSERT_TRUE(screentest::WaitFor([&] { return !serve_->LineWith(kServing).empty() || serve_->Ended(); }, kStartMs))
        << serve_->Output();
    const std::string line = serve_->LineWith(kServing);
    ASSERT_FALSE(line.empty()) << serve_->Output();
    address_ = line.substr(line.find(kServing) + sizeof kServing - 1);
    ASSERT_EQ(0u, address_.rfind("ZEPTRA://LIVE/", 0)) << line;
  }

  void TearDown() override {
    player_.reset();  // SIGTERM, then SIGKILL, if it still runs
    serve_.reset();
  }

  // The player's picture: its window's rectangle on the root, less the bar.
  Frame Picture(unsigned long window) {
    screentest::XServer::Geometry g;
    if (!server_->GetGeometry(window, &g) || !g.viewable || g.height <= kBarHeight) return Frame{};
    return screenplay::GrabRoot(server_->Connection(), g.x, g.y, g.width, g.height - kBarHeight);
  }

  screentest::XServer* server_ = nullptr;
  std::unique_ptr<ChildProcess> serve_;
  std::unique_ptr<ChildProcess> player_;
  std::string address_;
};

TEST_F(HostScreenTest, ShowsTheChannelAndEndsWellWhenItsWindowIsClosed) {
  player_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{std::string(ZEP_BIN_DIR) + "zeptra-player", address_});
  ASSERT_TRUE(player_->Started());
  unsigned long window = 0;
  ASSERT_TRUE(screentest::WaitFor(
      [&] {
        window = server_->FindWindowByTitle("ZEPTRA Player - " + address_);
        screentest::XServer::Geometry g;
        return (window != 0 && server_->GetGeometry(window, &g) && g.viewable) || player_->Ended();
      },
      kWindowMs))
      << player_->Output();
  ASSERT_FALSE(player_->Ended()) << "exit " << player_->ExitCode() << "\n" << player_->Output();

  Frame first;
  ASSERT_TRUE(screentest::WaitFor(
      [&] {
        first = Picture(window);
        return OffColourShare(first) > 0.2 || player_->Ended();
      },
      kShowMs))
      << "the window shows one colour\n"
      << player_->Output() << serve_->Output();
  ASSERT_FALSE(player_->Ended()) << player_->Output();
  Frame later;
  EXPECT_TRUE(screentest::WaitFor(
      [&] {
        later = Picture(window);
        return ChangedShare(first, later) > 0.01;
      },
      kShowMs))
      << "the picture does not move";

  server_->CloseWindow(window);
  ASSERT_TRUE(player_->WaitEnd(kEndMs)) << "the player did not end after its window was closed\n" << player_->Output();
  EXPECT_EQ(0, player_->ExitCode()) << player_->Output();
  EXPECT_TRUE(screentest::WaitFor([&] { return !serve_->LineWith(kLeft).empty(); }, kEndMs))
      << "no leaving report reached the server\n"
      << serve_->Output();
}

// The keys through the real X input: f puts the picture on the whole
// screen, Escape takes it back, space stops the channel and plays it again.
TEST_F(HostScreenTest, KeysWorkTheWindow) {
  player_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{std::string(ZEP_BIN_DIR) + "zeptra-player", address_});
  ASSERT_TRUE(player_->Started());
  unsigned long window = 0;
  screentest::XServer::Geometry g;
  ASSERT_TRUE(screentest::WaitFor(
      [&] {
        window = server_->FindWindowByTitle("ZEPTRA Player - " + address_);
        return (window != 0 && server_->GetGeometry(window, &g) && g.viewable) || player_->Ended();
      },
      kWindowMs))
      << player_->Output();
  ASSERT_FALSE(player_->Ended()) << player_->Output();
  // Moving pictures in a place (a few grabs apart).
  const auto moving = [&](const std::function<Frame()>& grab) {
    Frame before = grab();
    return screentest::WaitFor(
        [&] {
          Frame now = grab();
          const bool changed = OffColourShare(now) > 0.2 && ChangedShare(before, now) > 0.01;
          before = now;
          return changed;
        },
        kShowMs);
  };
  const auto still = [&](const std::function<Frame()>& grab) {
    return screentest::WaitFor(
        [&] {
          const Frame a = grab();
          screentest::WaitFor([] { return false; }, 400);
          return ChangedShare(a, grab()) < 0.001;
        },
        kShowMs);
  };
  const auto picture = [&] { return Picture(window); };
  ASSERT_TRUE(moving(picture)) << "the picture does not move\n" << player_->Output() << serve_->Output();

  // A part of the screen beside the window: the root's, until the picture
  // covers the screen.
  ASSERT_TRUE(server_->GetGeometry(window, &g));
  const int besideX = g.x + g.width + 20;
  ASSERT_LT(besideX + 100, server_->Width() * 3 / 4) << "no room beside the window";
  const auto beside = [&] {
    return screenplay::GrabRoot(server_->Connection(), besideX, server_->Height() / 4,
                                server_->Width() * 3 / 4 - besideX, server_->Height() / 2);
  };
  ASSERT_TRUE(still(beside));
  server_->MoveTo(g.x + g.width / 2, g.y + (g.height - kBarHeight) / 2);
  server_->Key(XK_f);
  EXPECT_TRUE(moving(beside)) << "f did not put the picture on the whole screen";
  server_->Key(XK_Escape);
  EXPECT_TRUE(still(beside)) << "Escape did not leave full screen";
  ASSERT_TRUE(moving(picture)) << "the picture is not back in the window";

  server_->MoveTo(g.x + g.width / 2, g.y + (g.height - kBarHeight) / 2);
  server_->Key(XK_space);
  EXPECT_TRUE(still(picture)) << "space did not stop the channel";
  server_->Key(XK_space);
  EXPECT_TRUE(moving(picture)) << "space did not play the channel again\n" << player_->Output();

  server_->CloseWindow(window);
  ASSERT_TRUE(player_->WaitEnd(kEndMs)) << player_->Output();
  EXPECT_EQ(0, player_->ExitCode()) << player_->Output();
}

}  // namespace
