// The programs end to end on loopback: zepplay --serve and --watch run
// until a stop signal and end cleanly; zeptra-player (headless, the
// stand-in media player) plays the channel zepplay --serve offers and, on
// SIGTERM, stops it and ends with 0;
// bad arguments, a missing control module and the link handler
// registration through the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process/childprocess.h"
#include "tools/player/tests/tempfolder.h"

namespace {

// Programs run as a test's children: output and errors on one pipe, killed
// when the object goes.
using CChild = childrun::ChildProcess;
using childrun::TextAfter;

const std::string kBin = ZEP_BIN_DIR;
const std::string kZepplay = kBin + "zepplay";
const std::string kPlayer = kBin + "zeptra-player";
constexpr int kStartMs = 60000;  // generous: the media is generated first
constexpr int kEndMs = 60000;
const std::vector<std::string> kHeadless = {"ZEP_UI_HEADLESS=1", "ZEP_MEDIA_PLAYER=standin"};

// Starts `zepplay --serve` with `extra` arguments; the channel's address
// (empty when it did not come up, its output then in the failure).
std::string ServeChannel(CChild* server, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {kZepplay, "--serve"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  if (!server->Start(argv)) {
    ADD_FAILURE() << "zepplay did not start";
    return std::string();
  }
  if (!server->WaitFor("zepplay: watch it with", kStartMs)) ADD_FAILURE() << server->Output();
  return TextAfter(server->Output(), "zepplay: serving ");
}

TEST(Zepplay, ServeRunsUntilSigtermAndEndsCleanly) {
  CChild server;
  ASSERT_TRUE(server.Start({kZepplay, "--serve", "--name", "\xe4\xb8\xad\xe6\x96\x87\xe9\xa2\x91\xe9\x81\x93"}));
  ASSERT_TRUE(server.WaitFor("zepplay: serving ZEPTRA://LIVE/C=TCP:127.0.0.1:", kStartMs)) << server.Output();
  EXPECT_NE(std::string::npos, server.Output().find("channel \"\xe4\xb8\xad\xe6\x96\x87\xe9\xa2\x91\xe9\x81\x93\""));
  EXPECT_NE(std::string::npos, server.Output().find("640x360 at 25 fps"));
  server.Signal(SIGTERM);
  EXPECT_EQ(0, server.Wait(kEndMs)) << server.Output();
  EXPECT_NE(std::string::npos, server.Output().find("zepplay: SIGTERM received"));
  EXPECT_NE(std::string::npos, server.Output().find("channel server: 0 viewers entered, 0 leaving reports received"));
}

TEST(Zepplay, WatchPlaysUntilSigintThenLeaves) {
  CChild viewer;
  ASSERT_TRUE(viewer.Start({kZepplay, "--watch", "--timeout", "90"}));
  ASSERT_TRUE(viewer.WaitFor("zepplay: SIGINT (Ctrl+C) or SIGTERM stops the viewer", kStartMs)) << viewer.Output();
  EXPECT_NE(std::string::npos, viewer.Output().find("viewer: the stream is at http://127.0.0.1:"));
  EXPECT_NE(std::string::npos, viewer.Output().find("the viewer's peer entry: 127.0.0.1:"));
  viewer.Signal(SIGINT);
  EXPECT_EQ(0, viewer.Wait(kEndMs)) << viewer.Output();
  EXPECT_NE(std::string::npos, viewer.Output().find("leaving report (48, service type 0) received"));
  EXPECT_NE(std::string::npos, viewer.Output().find("zepplay: OK"));
}

TEST(ZeptraPlayer, PlaysTheServedChannelAndStopsOnSigterm) {
  CChild server;
  const std::string address = ServeChannel(&server);
  ASSERT_FALSE(address.empty());

  // The address from a page's params, as a browser would have it.
  CTempFolder dir;
  const std::string page = dir.Path() + "/channel.htm";
  {
    std::ofstream out(page);
    out << "<html><body><object width=480 height=300><param name=ChannelUrl value=\"" << address
        << "\"><param name=AutoStart value=true><param name=Colour value=red></object></body></html>";
  }
  CChild player;
  ASSERT_TRUE(player.Start({kPlayer, "--print-state", "--page", page, "Volume=50"}, kHeadless));
  ASSERT_TRUE(player.WaitFor("state: playing", kStartMs)) << player.Output() << server.Output();
  EXPECT_NE(std::string::npos, player.Output().find("state: waiting\nstate: playing\n"));
  EXPECT_NE(std::string::npos, player.Output().find("param left out: \"Colour\" is no property"));
  EXPECT_TRUE(server.WaitFor("a viewer entered the channel (45)", kStartMs));
  EXPECT_TRUE(server.WaitFor("the viewer's peer entry: 127.0.0.1:", kStartMs)) << server.Output();

  player.Signal(SIGTERM);
  EXPECT_EQ(0, player.Wait(kEndMs)) << player.Output();
  EXPECT_NE(std::string::npos, player.Output().find("state: stopping\nstate: closed\n"));
  // The player stopped the channel: the server heard the leave.
  EXPECT_TRUE(server.WaitFor("leaving report (48, service type 0) received", kEndMs)) << server.Output();

  server.Signal(SIGTERM);
  EXPECT_EQ(0, server.Wait(kEndMs)) << server.Output();
  EXPECT_NE(std::string::npos, server.Output().find("channel server: 1 viewers entered, 1 leaving reports received"));
}

// A player joining a channel served as if live for 300 s plays (the
// channel server's status follows the source's live window), and once the
// channel goes away (the server killed) the player shows the waiting page
// again, with why, instead of "playing" on a black picture.
TEST(ZeptraPlayer, JoinsLateAndSaysWhenTheChannelGoes) {
  CChild server;
  const std::string address = ServeChannel(&server, {"--live-for", "300"});
  ASSERT_FALSE(address.empty());
  CChild player;
  ASSERT_TRUE(player.Start({kPlayer, "--print-state", address}, kHeadless));
  ASSERT_TRUE(player.WaitFor("state: playing", 20000)) << player.Output() << server.Output();
  server.Signal(SIGKILL);
  server.Wait(kEndMs);
  ASSERT_TRUE(player.WaitFor("state: playing\nstate: waiting\n", 45000)) << player.Output();
  player.Signal(SIGTERM);
  EXPECT_EQ(0, player.Wait(kEndMs)) << player.Output();
}

// `zeptra-player --print-state <address> | head -n 1`: the reader of the
// states goes after the first line. The player plays on without them, and
// when it is closed the channel still hears its leave.
TEST(ZeptraPlayer, PlaysOnWhenTheReaderOfItsStatesHasGone) {
  CChild server;
  const std::string address = ServeChannel(&server);
  ASSERT_FALSE(address.empty());
  CChild player;
  childrun::ChildOptions apart;
  apart.environment = kHeadless;
  apart.outputApart = true;
  ASSERT_TRUE(player.Start({kPlayer, "--print-state", address}, apart));
  EXPECT_EQ("state: waiting", player.HeadLine(kStartMs));
  // "state: playing" is written to the closed pipe once the picture shows.
  ASSERT_TRUE(server.WaitFor("the viewer's peer entry: 127.0.0.1:", kStartMs)) << server.Output();
  // Time for it to meet the closed pipe (a wait that ends early if the
  // player does).
  player.WaitFor("no such line", 5000);
  ASSERT_FALSE(player.Ended()) << "the player ended: " << player.Output();
  player.Signal(SIGTERM);
  EXPECT_EQ(0, player.Wait(kEndMs)) << player.Output();
  EXPECT_TRUE(server.WaitFor("leaving report (48, service type 0) received", kEndMs)) << server.Output();
}

TEST(ZeptraPlayer, ArgumentsAndModuleFailuresEndWithAMessage) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  } cases[] = {
      {{"--help"}, 0, "usage: zeptra-player"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"Volume=200"}, 2, "Volume takes a number from 0 to 100"},
      {{"http://example/"}, 2, "is no channel address"},
      {{"--page", "/nonexistent/page.htm"}, 2, "cannot read the page"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kPlayer};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CChild player;
    ASSERT_TRUE(player.Start(argv, kHeadless));
    EXPECT_EQ(c.exitCode, player.Wait(kEndMs)) << c.args[0];
    EXPECT_NE(std::string::npos, player.Output().find(c.says)) << player.Output();
  }

  // A copy of the program in a folder without the control module.
  CTempFolder dir;
  const std::string copy = dir.Path() + "/zeptra-player";
  {
    std::ifstream in(kPlayer, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  ASSERT_EQ(0, chmod(copy.c_str(), 0755));
  std::vector<std::string> env = kHeadless;
  env.push_back("LD_LIBRARY_PATH=" + kBin);
  CChild lonely;
  ASSERT_TRUE(lonely.Start({copy, "zeptra://live/c=tcp:127.0.0.1:9"}, env));
  EXPECT_EQ(1, lonely.Wait(kEndMs)) << lonely.Output();
  EXPECT_NE(std::string::npos, lonely.Output().find("libZEPTRACTRL.so cannot be loaded")) << lonely.Output();
}

// The homes and system folders of the registration, all under `dir`.
std::vector<std::string> RegistrationEnvironment(const std::string& dir, const std::string& desktop = "") {
  return {"XDG_DATA_HOME=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config", "XDG_CONFIG_DIRS=" + dir + "/etc",
          "XDG_DATA_DIRS=" + dir + "/usr", "XDG_CURRENT_DESKTOP=" + desktop};
}

TEST(ZeptraPlayer, RegistersAsTheZeptraLinkHandler) {
  CTempFolder dir;
  const std::string entry = dir.Path() + "/data/applications/zeptra-player.desktop";
  CChild add;
  ASSERT_TRUE(add.Start({kPlayer, "--register"}, RegistrationEnvironment(dir.Path())));
  ASSERT_EQ(0, add.Wait(kEndMs)) << add.Output();
  EXPECT_NE(std::string::npos, add.Output().find("zeptra: links open")) << add.Output();
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  char real[4096];
  ASSERT_NE(nullptr, realpath(kPlayer.c_str(), real));
  EXPECT_NE(std::string::npos, text.str().find("Exec=\"" + std::string(real) + "\" %u")) << text.str();
  EXPECT_TRUE(std::ifstream(dir.Path() + "/config/mimeapps.list").good());

  CChild remove;
  ASSERT_TRUE(remove.Start({kPlayer, "--unregister"}, RegistrationEnvironment(dir.Path())));
  ASSERT_EQ(0, remove.Wait(kEndMs)) << remove.Output();
  EXPECT_FALSE(std::ifstream(entry).good());
}

// A list that is a link to the user's own file is written through, and the
// message names the file written, not the link.
TEST(ZeptraPlayer, RegistrationNamesTheFileWritten) {
  CTempFolder dir;
  ASSERT_EQ(0, mkdir((dir.Path() + "/config").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir.Path() + "/dotfiles").c_str(), 0700));
  char real[4096];
  ASSERT_NE(nullptr, realpath(dir.Path().c_str(), real));
  const std::string target = std::string(real) + "/dotfiles/mimeapps.list";
  std::ofstream(target) << "[Default Applications]\n";
  ASSERT_EQ(0, symlink(target.c_str(), (dir.Path() + "/config/mimeapps.list").c_str()));
  CChild add;
  ASSERT_TRUE(add.Start({kPlayer, "--register"}, RegistrationEnvironment(dir.Path())));
  ASSERT_EQ(0, add.Wait(kEndMs)) << add.Output();
  EXPECT_NE(std::string::npos, add.Output().find(" and " + target + " written")) << add.Output();
}

// A list it cannot read is refused (exit 1, the file named); a list the
// desktop reads before ours that names another handler is named instead of
// "links open".
TEST(ZeptraPlayer, RegistrationSaysWhatStandsInItsWay) {
  CTempFolder dir;
  ASSERT_EQ(0, mkdir((dir.Path() + "/config").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir.Path() + "/config/mimeapps.list").c_str(), 0700));  // no file to read
  for (const char* action : {"--register", "--unregister"}) {
    CChild child;
    ASSERT_TRUE(child.Start({kPlayer, action}, RegistrationEnvironment(dir.Path())));
    EXPECT_EQ(1, child.Wait(kEndMs)) << child.Output();
    EXPECT_NE(std::string::npos, child.Output().find(dir.Path() + "/config/mimeapps.list")) << child.Output();
  }
  ASSERT_EQ(0, rmdir((dir.Path() + "/config/mimeapps.list").c_str()));

  ASSERT_EQ(0, system(("mkdir -p '" + dir.Path() + "/usr/applications'").c_str()));
  std::ofstream(dir.Path() + "/usr/applications/other.desktop") << "[Desktop Entry]\n";
  const std::string theirs = dir.Path() + "/config/kde-mimeapps.list";
  std::ofstream(theirs) << "[Default Applications]\nx-scheme-handler/zeptra=other.desktop;\n";
  CChild add;
  ASSERT_TRUE(add.Start({kPlayer, "--register"}, RegistrationEnvironment(dir.Path(), "KDE")));
  EXPECT_EQ(1, add.Wait(kEndMs)) << add.Output();
  EXPECT_NE(std::string::npos, add.Output().find(theirs + " names other.desktop")) << add.Output();
  EXPECT_EQ(std::string::npos, add.Output().find("links open")) << add.Output();
}

}  // namespace
