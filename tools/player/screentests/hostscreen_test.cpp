// zeptra-player on a screen, as a person runs it: `zepplay --serve` serves a
// channel on loopback, `zeptra-player <address>` (both child processes of
// the test, killed at the end whatever happens) shows it in a window of a
// private X server. The test finds the window by its title,
// reads the picture from the X server, closes the window as a window manager
// would and expects the program to end well and the server to hear the
// viewer leave. Others drive the property page with the real keyboard and
// mouse, with and without a window manager (openbox), and read what the
// windows tell the window manager.
//
// The clock runs: both programs take real time. Every wait is bounded.
// gtest before Xlib: Xlib's macros (None, Bool) break gtest's names.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/process/childprocess.h"
#include "testing/screen/play/frames.h"
#include "testing/screen/play/xgrab.h"
#include "testing/screen/windowmanager.h"
#include "testing/screen/xserver.h"

// Xlib last: its macros (None, Bool) break gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using childrun::ChildProcess;
using screenplay::ChangedShare;
using screenplay::Frame;
using screenplay::OffColourShare;

// A program beside the test: its output (with its errors) read into lines as
// it comes, so it never waits on it; killed with the test process whatever
// ends it; stopped (SIGTERM, then SIGKILL) when the object goes if it still
// runs.
std::unique_ptr<ChildProcess> StartBesideTheTest(const std::vector<std::string>& argv) {
  childrun::ChildOptions options;
  options.inputFromNull = true;
  options.dieWithParent = true;
  options.readInBackground = true;
  options.stopGraceMs = 10000;
  return std::make_unique<ChildProcess>(argv, options);
}

constexpr char kServing[] = "zepplay: serving ";
constexpr char kLeft[] = "leaving report (48, service type 0) received";
// Bounds well inside the test's own time limit (120 s), so a failure says
// where it stopped.
constexpr int kBarHeight = 32;   // the control's bar, below the picture
constexpr int kStartMs = 30000;  // the media made and the server up
constexpr int kWindowMs = 20000;  // the player's window shown
constexpr int kShowMs = 30000;   // joining, fetching and the first pictures
constexpr int kEndMs = 15000;    // the close request to the end
constexpr int kPageMs = 10000;   // a key or click to the page shown or gone
// The channel's name, and the player's title once it is known (UTF-8).
constexpr char kChannelName[] = "\xE6\xBC\x94\xE7\xA4\xBA channel \xE2\x9C\x93";
const std::string kNamedTitle = std::string(kChannelName) + " - ZEPTRA Player";
constexpr char kPageTitle[] = "ZEPTRACTRL Property Page";
constexpr char kPageState[] = "state: properties";
// The property page's Cancel button, in the page's client area.
constexpr int kCancelX = 275, kCancelY = 207;

class HostScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEP_REQUIRE_SCREEN();
    server_ = screentest::Server();
    serve_ = StartBesideTheTest(
        std::vector<std::string>{std::string(ZEP_BIN_DIR) + "zepplay", "--serve", "--name", kChannelName});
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

  // The player's window, titled before or after the channel's name is
  // known; 0 when there is none.
  unsigned long PlayerWindow() {
    const unsigned long named = server_->FindWindowByTitle(kNamedTitle);
    return named != 0 ? named : server_->FindWindowByTitle("ZEPTRA Player");
  }

  // Starts a player on the channel and waits until its window shows.
  void StartPlayer(std::unique_ptr<ChildProcess>* player, unsigned long* window) {
    *player = StartBesideTheTest(
        std::vector<std::string>{std::string(ZEP_BIN_DIR) + "zeptra-player", "--print-state", address_});
    ASSERT_TRUE((*player)->Started());
    screentest::XServer::Geometry g;
    ASSERT_TRUE(screentest::WaitFor(
        [&] {
          *window = PlayerWindowOf((*player)->Pid());
          return (*window != 0 && server_->GetGeometry(*window, &g) && g.viewable) || (*player)->Ended();
        },
        kWindowMs))
        << (*player)->Output();
    ASSERT_FALSE((*player)->Ended()) << (*player)->Output();
  }

  // The player's main window of process `pid` (not its dialogs): the shown
  // one of its windows that is of the normal kind.
  unsigned long PlayerWindowOf(pid_t pid) {
    Display* d = static_cast<Display*>(server_->Connection());
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<::Window> all;
    // The root's children and, under a window manager, their children.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children) {
      for (unsigned i = 0; i < count; ++i) {
        all.push_back(children[i]);
        ::Window r2 = 0, p2 = 0, *inner = nullptr;
        unsigned n2 = 0;
        if (XQueryTree(d, children[i], &r2, &p2, &inner, &n2) && inner) all.insert(all.end(), inner, inner + n2);
        if (inner) XFree(inner);
      }
    }
    if (children) XFree(children);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    for (::Window w : all) {
      if (CardinalOf(w, pidAtom) != static_cast<long>(pid)) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
      if (AtomNameOf(w, "_NET_WM_WINDOW_TYPE") == "_NET_WM_WINDOW_TYPE_NORMAL") return w;
    }
    return 0;
  }

  long CardinalOf(unsigned long window, unsigned long property) {
    Display* d = static_cast<Display*>(server_->Connection());
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(d, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1)
      value = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    return value;
  }

  std::string AtomNameOf(unsigned long window, const char* property) {
    Display* d = static_cast<Display*>(server_->Connection());
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, 1, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1) {
      char* text = XGetAtomName(d, static_cast<Atom>(reinterpret_cast<unsigned long*>(data)[0]));
      if (text) name = text;
      if (text) XFree(text);
    }
    if (data) XFree(data);
    return name;
  }

  // _NET_FRAME_EXTENTS (left, right, top, bottom); empty without a frame.
  std::vector<long> FrameOf(unsigned long window) {
    Display* d = static_cast<Display*>(server_->Connection());
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data && count == 4)
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
    if (data) XFree(data);
    return out;
  }

  ::Window FocusedWindow() {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(static_cast<Display*>(server_->Connection()), &focus, &revert);
    return focus;
  }

  int Count(ChildProcess& process, const std::string& text) {
    int n = 0;
    for (const std::string& line : process.Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  // With ZEP_SCREENSHOTS set to a folder: the whole screen as <name>.ppm
  // there, to look at.
  void Screenshot(const std::string& name) {
    const char* folder = std::getenv("ZEP_SCREENSHOTS");
    if (folder == nullptr || folder[0] == 0) return;
    const Frame f = screenplay::GrabRoot(server_->Connection(), 0, 0, server_->Width(), server_->Height());
    if (f.Empty()) return;
    FILE* out = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    if (out == nullptr) return;
    std::fprintf(out, "P6\n%d %d\n255\n", f.width, f.height);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) std::fwrite(f.At(x, y), 1, 3, out);
    std::fclose(out);
  }

  // The property page opened by F4 and closed three ways (Escape, Enter as
  // OK, a click on Cancel), each time over the player, transient for it and
  // centred on it; with a window manager framed with a title bar.
  void PropertyPageRounds(unsigned long window, bool managed) {
    const int before = Count(*player_, kPageState);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      server_->Key(XK_F4);
      unsigned long page = 0;
      screentest::XServer::Geometry g;
      ASSERT_TRUE(screentest::WaitFor(
          [&] {
            page = server_->FindWindowByTitle(kPageTitle);
            return page != 0 && server_->GetGeometry(page, &g) && g.viewable;
          },
          kPageMs))
          << "F4 opened no property page\n"
          << player_->Output();
      EXPECT_TRUE(screentest::WaitFor([&] { return Count(*player_, kPageState) == before + round + 1; }, kPageMs));
      Display* d = static_cast<Display*>(server_->Connection());
      ::Window owner = 0;
      EXPECT_TRUE(XGetTransientForHint(d, page, &owner));
      EXPECT_EQ(owner, window);
      EXPECT_EQ(AtomNameOf(page, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG");
      screentest::XServer::Geometry p;
      ASSERT_TRUE(server_->GetGeometry(window, &p));
      EXPECT_NEAR(g.x + g.width / 2, p.x + p.width / 2, 2) << "not centred on the player";
      EXPECT_NEAR(g.y + g.height / 2, p.y + p.height / 2, 2) << "not centred on the player";
      if (managed) {
        std::vector<long> frame;
        EXPECT_TRUE(screentest::WaitFor([&] { return (frame = FrameOf(page)).size() == 4 && frame[2] > 0; }))
            << "the page has no title bar";
      }
      // The page has the keyboard (a window manager gives it; without one
      // the page takes it).
      EXPECT_TRUE(screentest::WaitFor([&] { return FocusedWindow() == page; }, kPageMs));
      if (round == 0) Screenshot(managed ? "page-openbox" : "page-bare");
      // Pressed at once: a key waits behind the display's focus messages,
      // so it reaches the page even before the program ran the page's.
      switch (round) {
        case 0: server_->Key(XK_Escape); break;
        case 1: server_->Key(XK_Return); break;
        default: server_->Click(1, g.x + kCancelX, g.y + kCancelY); break;
      }
      const bool closed =
          screentest::WaitFor([&] { return server_->FindWindowByTitle(kPageTitle) == 0; }, kPageMs);
      EXPECT_TRUE(closed) << "the page stayed open";
      EXPECT_TRUE(screentest::WaitFor([&] { return FocusedWindow() == window; }, kPageMs))
          << "the player did not get the keyboard back";
    }
  }

  screentest::XServer* server_ = nullptr;
  std::unique_ptr<ChildProcess> serve_;
  std::unique_ptr<ChildProcess> player_;
  std::string address_;
};

TEST_F(HostScreenTest, ShowsTheChannelAndEndsWellWhenItsWindowIsClosed) {
  player_ = StartBesideTheTest(
      std::vector<std::string>{std::string(ZEP_BIN_DIR) + "zeptra-player", address_});
  ASSERT_TRUE(player_->Started());
  unsigned long window = 0;
  ASSERT_TRUE(screentest::WaitFor(
      [&] {
        window = PlayerWindow();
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
  player_ = StartBesideTheTest(
      std::vector<std::string>{std::string(ZEP_BIN_DIR) + "zeptra-player", address_});
  ASSERT_TRUE(player_->Started());
  unsigned long window = 0;
  screentest::XServer::Geometry g;
  ASSERT_TRUE(screentest::WaitFor(
      [&] {
        window = PlayerWindow();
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

// The title names the channel (UTF-8, through _NET_WM_NAME) once the
// player knows it; the window carries its program's class and an icon.
TEST_F(HostScreenTest, TheWindowNamesTheChannelAndCarriesItsClassAndIcon) {
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartPlayer(&player_, &window));
  EXPECT_TRUE(screentest::WaitFor([&] { return server_->FindWindowByTitle(kNamedTitle) == window; }, kShowMs))
      << "the title does not name the channel\n"
      << player_->Output();
  Display* d = static_cast<Display*>(server_->Connection());
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(d, window, &hint));
  EXPECT_EQ(std::string(hint.res_name), "zeptra-player");
  EXPECT_EQ(std::string(hint.res_class), "Zeptra-player");
  XFree(hint.res_name);
  XFree(hint.res_class);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(Success, XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 16, False,
                                        XA_CARDINAL, &type, &format, &count, &after, &data));
  ASSERT_NE(data, nullptr);
  // 16, 32 and 48 pixels square, each after its width and height.
  EXPECT_EQ(count, 2u * 3 + 16u * 16 + 32u * 32 + 48u * 48);
  EXPECT_EQ(reinterpret_cast<long*>(data)[0], 16);
  XFree(data);
}

// Without a window manager: a click gives the player the keyboard, and F4
// opens the property page every time.
TEST_F(HostScreenTest, WithoutAWindowManagerThePropertyPageOpensEveryTime) {
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartPlayer(&player_, &window));
  Display* d = static_cast<Display*>(server_->Connection());
  // The keyboard elsewhere; a click on the picture brings it back.
  XSetInputFocus(d, DefaultRootWindow(d), RevertToParent, CurrentTime);
  XSync(d, False);
  screentest::XServer::Geometry g;
  ASSERT_TRUE(server_->GetGeometry(window, &g));
  server_->Click(1, g.x + g.width / 2, g.y + (g.height - kBarHeight) / 2);
  ASSERT_TRUE(screentest::WaitFor([&] { return FocusedWindow() == window; }, kPageMs)) << "the click took no focus";
  PropertyPageRounds(window, false);
  // OK with nothing changed left the channel playing: no viewer left it.
  EXPECT_TRUE(serve_->LineWith(kLeft).empty()) << serve_->Output();
}

// Under a window manager: the player is framed with its title bar on the
// screen, a second player lands elsewhere, and F4 opens the page every time
// as a framed dialog of the player.
TEST_F(HostScreenTest, WithAWindowManagerThePlayerIsFramedOnScreenAndThePageOpensEveryTime) {
  ZEP_REQUIRE_WINDOW_MANAGER(wm);
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartPlayer(&player_, &window));
  std::vector<long> frame;
  ASSERT_TRUE(screentest::WaitFor([&] { return (frame = FrameOf(window)).size() == 4; }, kPageMs));
  screentest::XServer::Geometry g;
  ASSERT_TRUE(server_->GetGeometry(window, &g));
  EXPECT_GT(frame[2], 0) << "no title bar";
  EXPECT_GE(g.y - frame[2], 0) << "the title bar is above the screen";
  EXPECT_GE(g.x - frame[0], 0);
  ASSERT_TRUE(screentest::WaitFor([&] { return FocusedWindow() == window; }, kPageMs));
  PropertyPageRounds(window, true);

  std::unique_ptr<ChildProcess> second;
  unsigned long other = 0;
  ASSERT_NO_FATAL_FAILURE(StartPlayer(&second, &other));
  ASSERT_NE(other, window);
  screentest::XServer::Geometry h;
  ASSERT_TRUE(server_->GetGeometry(other, &h));
  EXPECT_FALSE(g.x == h.x && g.y == h.y) << "the second player is on the first, at " << g.x << "," << g.y;
  Screenshot("two-players-openbox");
  second.reset();
}

}  // namespace

namespace {

// A channel server of its own (besides the fixture's), and its address.
std::unique_ptr<ChildProcess> StartServer(std::string* address) {
  auto server = StartBesideTheTest(std::vector<std::string>{std::string(ZEP_BIN_DIR) + "zepplay", "--serve"});
  if (!server->Started()) return server;
  screentest::WaitFor([&] { return !server->LineWith(kServing).empty() || server->Ended(); }, kStartMs);
  const std::string line = server->LineWith(kServing);
  if (!line.empty()) *address = line.substr(line.find(kServing) + sizeof kServing - 1);
  return server;
}

// The server's closing count, once it ended on SIGTERM.
std::string ClosingCount(ChildProcess& server) {
  server.Signal(SIGTERM);
  server.WaitEnd(kEndMs);
  const std::string line = server.LineWith(" viewers entered, ");
  return line.empty() ? line : line.substr(line.find("channel server: "));
}

}  // namespace

// A new channel address typed into the property page plays like a fresh
// start: from server A to server B (which gives its channel the same id) and
// back to A, each within 10 s, and every viewer that entered a server left
// it again.
TEST_F(HostScreenTest, ThePageSwitchesBetweenChannelServers) {
  std::string other;
  std::unique_ptr<ChildProcess> serverB = StartServer(&other);
  ASSERT_FALSE(other.empty()) << serverB->Output();
  // The two addresses differ in their ports only (five digits each).
  ASSERT_EQ(address_.size(), other.size());
  ASSERT_EQ(address_.substr(0, address_.size() - 5), other.substr(0, other.size() - 5));
  unsigned long window = 0;
  ASSERT_NO_FATAL_FAILURE(StartPlayer(&player_, &window));
  constexpr char kPlaying[] = "state: playing";
  constexpr int kPlayMs = 10000;
  ASSERT_TRUE(screentest::WaitFor([&] { return Count(*player_, kPlaying) == 1; }, kShowMs)) << player_->Output();
  ASSERT_TRUE(screentest::WaitFor([&] { return FocusedWindow() == window; }, kPageMs));

  const struct {
    const std::string& address;
    ChildProcess& server;
    int entries;
  } rounds[] = {{other, *serverB, 1}, {address_, *serve_, 2}};
  int played = 1;
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.address);
    server_->Key(XK_F4);
    unsigned long page = 0;
    screentest::XServer::Geometry g;
    ASSERT_TRUE(screentest::WaitFor(
        [&] {
          page = server_->FindWindowByTitle(kPageTitle);
          return page != 0 && server_->GetGeometry(page, &g) && g.viewable && FocusedWindow() == page;
        },
        kPageMs))
        << player_->Output();
    // The channel address's box: its port replaced by the other one's.
    server_->Click(1, g.x + 300, g.y + 164);
    screentest::WaitFor([] { return false; }, 300);
    server_->Key(XK_End);
    for (int i = 0; i < 5; ++i) server_->Key(XK_BackSpace);
    for (char digit : round.address.substr(round.address.size() - 5)) server_->Key(XK_0 + (digit - '0'));
    server_->Key(XK_Return);
    ASSERT_TRUE(screentest::WaitFor([&] { return server_->FindWindowByTitle(kPageTitle) == 0; }, kPageMs));
    if (round.entries == 1) Screenshot("page-switched");
    ++played;
    EXPECT_TRUE(screentest::WaitFor(
        [&] {
          const std::vector<std::string> lines = player_->Lines();
          return Count(*player_, kPlaying) == played && !lines.empty() && lines.back() == kPlaying;
        },
        kPlayMs))
        << "the new address did not play within 10 s\n"
        << player_->Output();
    EXPECT_EQ(round.entries, Count(round.server, "a viewer entered the channel")) << round.server.Output();
  }

  server_->CloseWindow(window);
  ASSERT_TRUE(player_->WaitEnd(kEndMs)) << player_->Output();
  EXPECT_EQ(0, player_->ExitCode()) << player_->Output();
  EXPECT_EQ("channel server: 2 viewers entered, 2 leaving reports received", ClosingCount(*serve_));
  EXPECT_EQ("channel server: 1 viewers entered, 1 leaving reports received", ClosingCount(*serverB));
}
