// The zeptra: link handler registration in homes of its own: the desktop
// entry, mimeapps.list edits that keep what others wrote (and lists that
// cannot be read or written left as they were), taking both back, and the
// handler the desktop's search order then picks.
#include <gtest/gtest.h>
#include <grp.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "tools/player/tests/tempfolder.h"
#include "tools/player/registration.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Homes and system folders of their own under `dir`, no current desktop.
HandlerPlaces PlacesIn(const std::string& dir) {
  HandlerPlaces places;
  places.dataHome = dir + "/data";
  places.configHome = dir + "/config";
  places.configDirs = {dir + "/etc"};
  places.dataDirs = {dir + "/usr"};
  return places;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old) setenv(m_name, m_old->c_str(), 1); else unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(HandlerRegistration, DataHomeFollowsTheEnvironment) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ("/data/home", DataHome());
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/path");  // not absolute: ignored
    EXPECT_EQ("/home/someone/.local/share", DataHome());
  }
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ("/home/someone/.local/share", DataHome());
  ScopedEnv noHome("HOME", nullptr);
  EXPECT_EQ("", DataHome());
}

TEST(HandlerRegistration, ConfigHomeFollowsTheEnvironment) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/config/home");
    EXPECT_EQ("/config/home", ConfigHome());
    EXPECT_EQ("/config/home/mimeapps.list", MimeAppsListPath(PlacesFromEnvironment()));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/path");  // not absolute: ignored
    EXPECT_EQ("/home/someone/.config", ConfigHome());
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ("/home/someone/.config", ConfigHome());
  ScopedEnv noHome("HOME", nullptr);
  EXPECT_EQ("", ConfigHome());
}

TEST(HandlerRegistration, RegisterAndUnregisterInXdgHomes) {
  CTempFolder dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.Path() + "/data").c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.Path() + "/config").c_str());
  const HandlerPlaces places = PlacesFromEnvironment();
  ASSERT_EQ(dir.Path() + "/data", places.dataHome);
  const std::string entry = places.dataHome + "/applications/zeptra-player.desktop";
  const std::string list = dir.Path() + "/config/mimeapps.list";

  std::string error;
  ASSERT_TRUE(RegisterHandler(places, "/opt/zeptra dir/bin/zeptra-player", &error)) << error;
  const std::string desktop = ReadAll(entry);
  EXPECT_NE(std::string::npos, desktop.find("[Desktop Entry]\n"));
  EXPECT_NE(std::string::npos, desktop.find("\nExec=\"/opt/zeptra dir/bin/zeptra-player\" %u\n"));
  EXPECT_NE(std::string::npos, desktop.find("\nMimeType=x-scheme-handler/zeptra;\n"));
  EXPECT_EQ("[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n", ReadAll(list));
  EXPECT_FALSE(Exists(places.dataHome + "/applications/mimeapps.list"));
  // Twice is the same as once.
  ASSERT_TRUE(RegisterHandler(places, "/opt/zeptra dir/bin/zeptra-player", &error)) << error;
  EXPECT_EQ("[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n", ReadAll(list));

  ASSERT_TRUE(UnregisterHandler(places, &error)) << error;
  EXPECT_FALSE(Exists(entry));
  EXPECT_EQ("[Default Applications]\n", ReadAll(list));
  EXPECT_TRUE(UnregisterHandler(places, &error)) << "nothing left to take back";
}

TEST(HandlerRegistration, OthersEntriesAreKept) {
  CTempFolder dir;
  const HandlerPlaces places = PlacesIn(dir.Path());
  const std::string list = MimeAppsListPath(places);
  std::string error;
  ASSERT_TRUE(RegisterHandler(places, "/bin/zeptra-player", &error)) << error;
  const std::string theirs =
      "[Added Associations]\ntext/html=firefox.desktop;\nx-scheme-handler/zeptra=old.desktop;\n\n"
      "[Default Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/zeptra=old.desktop;\n";
  WriteAll(list, theirs);
  ASSERT_TRUE(RegisterHandler(places, "/bin/zeptra-player", &error)) << error;
  EXPECT_EQ("[Added Associations]\ntext/html=firefox.desktop;\nx-scheme-handler/zeptra=old.desktop;\n\n"
            "[Default Applications]\ntext/html=firefox.desktop;\n"
            "x-scheme-handler/zeptra=zeptra-player.desktop;old.desktop;\n",
            ReadAll(list));
  ASSERT_TRUE(UnregisterHandler(places, &error)) << error;
  EXPECT_EQ(theirs, ReadAll(list));
}

// Earlier versions wrote the default into the data home's list: taking the
// handler back takes it out of there too.
TEST(HandlerRegistration, UnregisterAlsoCleansTheDataHomesList) {
  CTempFolder dir;
  const HandlerPlaces places = PlacesIn(dir.Path());
  std::string error;
  ASSERT_TRUE(RegisterHandler(places, "/bin/zeptra-player", &error)) << error;
  const std::string old = places.dataHome + "/applications/mimeapps.list";
  WriteAll(old, "[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\ntext/html=a.desktop;\n");
  ASSERT_TRUE(UnregisterHandler(places, &error)) << error;
  EXPECT_EQ("[Default Applications]\ntext/html=a.desktop;\n", ReadAll(old));
}

TEST(HandlerRegistration, TheListKeepsItsMode) {
  CTempFolder dir;
  const HandlerPlaces places = PlacesIn(dir.Path());
  ASSERT_EQ(0, mkdir(places.configHome.c_str(), 0700));
  const std::string list = MimeAppsListPath(places);
  WriteAll(list, "[Default Applications]\ntext/html=a.desktop;\n");
  ASSERT_EQ(0, chmod(list.c_str(), 0600));
  std::string error;
  ASSERT_TRUE(RegisterHandler(places, "/bin/zeptra-player", &error)) << error;
  struct stat st {};
  ASSERT_EQ(0, stat(list.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_TRUE(UnregisterHandler(places, &error)) << error;
  ASSERT_EQ(0, stat(list.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

// A list that is a symbolic link (into a folder of dotfiles, say) stays a
// link: its target is edited. A link that leads nowhere is refused.
TEST(HandlerRegistration, AListThatIsALinkIsWrittenThrough) {
  CTempFolder dir;
  const HandlerPlaces places = PlacesIn(dir.Path());
  ASSERT_EQ(0, mkdir(places.configHome.c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir.Path() + "/dotfiles").c_str(), 0700));
  const std::string target = dir.Path() + "/dotfiles/mimeapps.list";
  const std::string list = MimeAppsListPath(places);
  WriteAll(target, "[Default Applications]\ntext/html=a.desktop;\n");
  ASSERT_EQ(0, symlink("../dotfiles/mimeapps.list", list.c_str()));
  std::string error, written;
  ASSERT_TRUE(RegisterHandler(places, "/bin/zeptra-player", &error, &written)) << error;
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath(target.c_str(), real));
  EXPECT_EQ(real, written) << "the file written is named, not the link";
  struct stat st {};
  ASSERT_EQ(0, lstat(list.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("[Default Applications]\ntext/html=a.desktop;\nx-scheme-handler/zeptra=zeptra-player.desktop;\n",
            ReadAll(target));
  ASSERT_TRUE(UnregisterHandler(places, &error)) << error;
  ASSERT_EQ(0, lstat(list.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("[Default Applications]\ntext/html=a.desktop;\n", ReadAll(target));

  ASSERT_EQ(0, unlink(target.c_str()));
  EXPECT_FALSE(RegisterHandler(places, "/bin/zeptra-player", &error));
  EXPECT_NE(std::string::npos, error.find("symbolic link")) << error;
  ASSERT_EQ(0, lstat(list.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(places.dataHome + "/applications/zeptra-player.desktop"));  // nothing written
}

TEST(HandlerRegistration, MimeAppsEdits) {
  const struct {
    const char* before;
    bool add;
    const char* after;
  } cases[] = {
      {"", true, "[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n"},
      {"[Default Applications]\na=b;\n[Other]\nc=d\n", true,
       "[Default Applications]\na=b;\nx-scheme-handler/zeptra=zeptra-player.desktop;\n[Other]\nc=d\n"},
      {"# comment\n[Other]\nx-scheme-handler/zeptra=keep.desktop;", true,
       "# comment\n[Other]\nx-scheme-handler/zeptra=keep.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/zeptra=zeptra-player.desktop;\n"},
      {"[Default Applications]\nx-scheme-handler/zeptra = a.desktop ; zeptra-player.desktop;b.desktop\n", true,
       "[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;a.desktop;b.desktop;\n"},
      {"[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n", false, "[Default Applications]\n"},
      {"[Added Associations]\nx-scheme-handler/zeptra=zeptra-player.desktop;a.desktop;\n", false,
       "[Added Associations]\nx-scheme-handler/zeptra=a.desktop;\n"},
      {"[Removed Associations]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n", false,
       "[Removed Associations]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.after, EditMimeApps(c.before, c.add)) << c.before;
}

// A path is the one argument of the Exec line: a byte that ends the line
// (or any other control character, or bytes that are not UTF-8) would let a
// path write a key of its own, run when a zeptra: link is opened.
TEST(HandlerRegistration, ProgramPathsThatCannotBeWrittenAreRefused) {
  const std::string bad[] = {
      "/opt/a\nExec=/bin/sh -c evil\n/zeptra-player",  // a second Exec line
      "/opt/a\rb/zeptra-player",
      "/opt/a\tb/zeptra-player",
      "/opt/\x1b[31m/zeptra-player",
      std::string("/opt/a\0b/zeptra-player", 22),
      "/opt/a\x7f/zeptra-player",                      // DEL
      "/opt/\xc2\x85/zeptra-player",                   // NEL, a C1 control
      "/opt/\xff/zeptra-player",                       // no UTF-8 byte
      "/opt/\xc0\xaf/zeptra-player",                   // overlong '/'
      "/opt/\xed\xa0\x80/zeptra-player",               // a surrogate
      "/opt/\xf4\x90\x80\x80/zeptra-player",           // above U+10FFFF
      "/opt/\xe2\x82",                                // cut short
      "/opt/\x80/zeptra-player",                       // a stray continuation byte
      "relative/zeptra-player",
      "",
  };
  CTempFolder dir;
  const HandlerPlaces places = PlacesIn(dir.Path());
  for (const std::string& path : bad) {
    std::string why;
    EXPECT_FALSE(CheckProgramPath(path, &why)) << path;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ("", DesktopEntry(path)) << path;
    std::string error;
    EXPECT_FALSE(RegisterHandler(places, path, &error)) << path;
    EXPECT_NE(std::string::npos, error.find("program's path")) << error;
    EXPECT_FALSE(Exists(places.dataHome + "/applications/zeptra-player.desktop")) << path;
    EXPECT_FALSE(Exists(MimeAppsListPath(places))) << path;
  }
}

TEST(HandlerRegistration, ExecQuotesAndEscapesThePath) {
  const struct {
    const char* path;
    const char* exec;  // the Exec line as written in the file
  } cases[] = {
      {"/opt/zeptra dir/zeptra-player", R"(Exec="/opt/zeptra dir/zeptra-player" %u)"},
      // Inside the quotes " ` $ \ take a backslash, % is doubled; then the
      // key file's own escape doubles every backslash.
      {"/opt/my \"dir\"/a$b`c\\d%e/zeptra player", R"(Exec="/opt/my \\"dir\\"/a\\$b\\`c\\\\d%%e/zeptra player" %u)"},
      {"/opt/it's;here&(x)/zeptra-player", R"(Exec="/opt/it's;here&(x)/zeptra-player" %u)"},
      {"/opt/\xe9\xa2\x91\xe9\x81\x93/zeptra-player", "Exec=\"/opt/\xe9\xa2\x91\xe9\x81\x93/zeptra-player\" %u"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_TRUE(CheckProgramPath(c.path, &why)) << c.path << ": " << why;
    const std::string entry = DesktopEntry(c.path);
    EXPECT_NE(std::string::npos, entry.find("\n" + std::string(c.exec) + "\n")) << entry;
    // One Exec line, and every line a key, a comment or the group.
    size_t execLines = 0;
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Exec=", 0) == 0) ++execLines;
      EXPECT_TRUE(line == "[Desktop Entry]" || line.find('=') != std::string::npos) << line;
    }
    EXPECT_EQ(1u, execLines);
  }
}

TEST(HandlerRegistration, NoHomeIsRefused) {
  std::string error;
  HandlerPlaces noData = PlacesIn("/tmp/x");
  noData.dataHome.clear();
  EXPECT_FALSE(RegisterHandler(noData, "/bin/zeptra-player", &error));
  noData.dataHome = "relative";
  EXPECT_FALSE(UnregisterHandler(noData, &error));
  EXPECT_NE(std::string::npos, error.find("XDG_DATA_HOME"));
  HandlerPlaces noConfig = PlacesIn("/tmp/x");
  noConfig.configHome.clear();
  EXPECT_FALSE(RegisterHandler(noConfig, "/bin/zeptra-player", &error));
  EXPECT_NE(std::string::npos, error.find("XDG_CONFIG_HOME"));
}

// A list that is there but cannot be read (or written back) is refused and
// left as it was, content and mode, by both; only its absence means "no list
// yet". Root reads every file whatever its mode, so as root the calls run in
// a child process as the unprivileged user nobody (65534), over a home that
// user owns; as any other user they run in this process.
class UnreadableList : public ::testing::Test {
 protected:
  static constexpr uid_t kNobody = 65534;

  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    home = dir.Path() + "/home";
    places = PlacesIn(home);
    for (const std::string& folder : {home, places.configHome, places.dataHome})
      ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
    if (geteuid() == 0) {
      ASSERT_EQ(0, chmod(dir.Path().c_str(), 0711));
      for (const std::string& folder : {home, places.configHome, places.dataHome})
        ASSERT_EQ(0, chown(folder.c_str(), kNobody, kNobody)) << folder;
    }
  }

  // `call` as the unprivileged user: its result, its error text in *error.
  bool AsUser(const std::function<bool(std::string*)>& call, std::string* error) {
    if (geteuid() != 0) return call(error);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(3);
      std::string text;
      const bool ok = call(&text);
      (void)!write(pipeFds[1], text.data(), text.size());
      _exit(ok ? 0 : 1);
    }
    close(pipeFds[1]);
    error->clear();
    char chunk[512];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) error->append(chunk, static_cast<size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      ADD_FAILURE() << "the child as nobody did not run";
      return false;
    }
    return WEXITSTATUS(status) == 0;
  }

  CTempFolder dir;
  std::string home;
  HandlerPlaces places;
};

TEST_F(UnreadableList, IsLeftAsItWasByRegisterAndUnregister) {
  const std::string theirs =
      "[Default Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/zeptra=zeptra-player.desktop;\n"
      "[Added Associations]\nimage/png=viewer.desktop;\n";
  const uid_t user = geteuid() == 0 ? kNobody : geteuid();
  struct Case {
    const char* what;
    mode_t mode;
    bool rootOwned;  // needs root to make
    const char* says;
  } cases[] = {
      {"the user's own, mode 0000", 0000, false, "cannot read"},
      {"root's, mode 0600", 0600, true, "cannot read"},
      {"root's, readable by all but not the user's to write", 0644, true, "cannot write"},
      {"the user's own, read-only", 0444, false, "cannot write"},
  };
  for (const std::string& list : {MimeAppsListPath(places), places.dataHome + "/applications/mimeapps.list"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(list + ": " + c.what);
      if (c.rootOwned && geteuid() != 0) continue;
      const std::string folder = list.substr(0, list.rfind('/'));
      mkdir(folder.c_str(), 0755);
      ASSERT_EQ(0, chown(folder.c_str(), user, static_cast<gid_t>(-1)));
      WriteAll(list, theirs);
      ASSERT_EQ(0, chown(list.c_str(), c.rootOwned ? 0 : user, static_cast<gid_t>(-1)));
      ASSERT_EQ(0, chmod(list.c_str(), c.mode));
      std::string error;
      const bool inConfig = list == MimeAppsListPath(places);
      if (inConfig) {  // only the config home's list is written by --register
        EXPECT_FALSE(AsUser([&](std::string* e) { return RegisterHandler(places, "/bin/zeptra-player", e); }, &error));
        EXPECT_NE(std::string::npos, error.find(c.says)) << error;
        EXPECT_NE(std::string::npos, error.find(list)) << error;
        EXPECT_FALSE(Exists(places.dataHome + "/applications/zeptra-player.desktop"));  // nothing written
      }
      EXPECT_FALSE(AsUser([&](std::string* e) { return UnregisterHandler(places, e); }, &error));
      EXPECT_NE(std::string::npos, error.find(c.says)) << error;
      struct stat st {};
      ASSERT_EQ(0, stat(list.c_str(), &st));
      EXPECT_EQ(c.mode, st.st_mode & 07777);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      ASSERT_EQ(0, chmod(list.c_str(), 0600));
      EXPECT_EQ(theirs, ReadAll(list));
      ASSERT_EQ(0, unlink(list.c_str()));
    }
  }
  // With no list at all, both go through as the same user.
  std::string error;
  EXPECT_TRUE(AsUser([&](std::string* e) { return RegisterHandler(places, "/bin/zeptra-player", e); }, &error))
      << error;
  EXPECT_TRUE(AsUser([&](std::string* e) { return UnregisterHandler(places, e); }, &error)) << error;
}

// Something in the list's place that cannot be read as a file (a folder):
// refused, whoever runs it, and nothing written.
TEST(HandlerRegistration, AListThatIsAFolderIsRefused) {
  CTempFolder dir;
  const HandlerPlaces places = PlacesIn(dir.Path());
  ASSERT_EQ(0, mkdir(places.configHome.c_str(), 0700));
  ASSERT_EQ(0, mkdir(MimeAppsListPath(places).c_str(), 0700));
  std::string error;
  EXPECT_FALSE(RegisterHandler(places, "/bin/zeptra-player", &error));
  EXPECT_NE(std::string::npos, error.find(MimeAppsListPath(places))) << error;
  EXPECT_FALSE(Exists(places.dataHome + "/applications/zeptra-player.desktop"));
  EXPECT_FALSE(UnregisterHandler(places, &error));
}

// Root run with another user's home (a sudo that keeps HOME): a list that
// user made a link to a file of someone else's (root's own, say) is refused
// by both, and left as it was, owner, mode and text; a link to a file of
// the home's owner is still written through, keeping that owner. The
// owners can only be set up as root: skipped otherwise.
TEST(HandlerRegistration, ALinkToAnotherUsersFileIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the files their owners";
  constexpr uid_t kHomeOwner = 65534;  // nobody
  CTempFolder dir;
  const HandlerPlaces places = PlacesIn(dir.Path() + "/home");
  const std::string dataApps = places.dataHome + "/applications";
  for (const std::string& folder : {dir.Path() + "/home", places.configHome, places.dataHome, dataApps}) {
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755)) << folder;
    ASSERT_EQ(0, chown(folder.c_str(), kHomeOwner, kHomeOwner)) << folder;
  }
  const std::string target = dir.Path() + "/target";
  const std::string ours = "[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n";
  const std::string entry = dataApps + "/zeptra-player.desktop";
  const struct {
    const char* what;
    std::string link;
    uid_t targetOwner;
    bool refused;
  } cases[] = {
      {"the config home's list to root's file", MimeAppsListPath(places), 0, true},
      {"the data home's list to root's file", dataApps + "/mimeapps.list", 0, true},
      {"the config home's list to another user's file", MimeAppsListPath(places), 1, true},
      {"the config home's list to the owner's file", MimeAppsListPath(places), kHomeOwner, false},
      {"the data home's list to the owner's file", dataApps + "/mimeapps.list", kHomeOwner, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool inConfig = c.link == MimeAppsListPath(places);
    WriteAll(target, ours);
    ASSERT_EQ(0, chown(target.c_str(), c.targetOwner, c.targetOwner));
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    ASSERT_EQ(0, symlink(target.c_str(), c.link.c_str()));
    ASSERT_EQ(0, lchown(c.link.c_str(), kHomeOwner, kHomeOwner));
    const std::string other = inConfig ? dataApps + "/mimeapps.list" : MimeAppsListPath(places);
    WriteAll(other, ours);  // a list of the owner's, beside it, that must not be written first
    WriteAll(entry, "[Desktop Entry]\n");
    std::string error, written;
    if (inConfig) {
      EXPECT_EQ(!c.refused, RegisterHandler(places, "/bin/zeptra-player", &error, &written)) << error;
      if (c.refused) {
        EXPECT_NE(std::string::npos, error.find(c.link)) << error;
        EXPECT_NE(std::string::npos, error.find(target)) << error;
        EXPECT_EQ("[Desktop Entry]\n", ReadAll(entry)) << "nothing written";
      } else {
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(target.c_str(), real));
        EXPECT_EQ(real, written);
      }
    }
    EXPECT_EQ(!c.refused, UnregisterHandler(places, &error)) << error;
    struct stat st {};
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(c.targetOwner, st.st_uid);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(c.refused ? ours : "[Default Applications]\n", ReadAll(target));
    EXPECT_EQ(c.refused ? ours : "[Default Applications]\n", ReadAll(other));
    EXPECT_EQ(!c.refused, !Exists(entry));
    ASSERT_EQ(0, unlink(c.link.c_str()));
    ASSERT_EQ(0, unlink(other.c_str()));
    unlink(entry.c_str());
  }
}

// Something in a list's place that is not a regular file of at most 1 MiB
// (a FIFO, which a read would wait on for ever; a file too large) is
// refused at once, by both, and nothing is written: not the desktop entry,
// nor the other list.
TEST(HandlerRegistration, ListsThatAreNoRegularFilesOfBoundedSizeAreRefused) {
  CTempFolder dir;
  const HandlerPlaces places = PlacesIn(dir.Path());
  const std::string dataApps = places.dataHome + "/applications";
  for (const std::string& folder : {places.configHome, places.dataHome, dataApps})
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700)) << folder;
  const std::string ours = "[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n";
  const std::string entry = dataApps + "/zeptra-player.desktop";
  enum class Kind { kFifo, kTooLarge };
  const struct {
    const char* what;
    std::string list;
    Kind kind;
    const char* says;
  } cases[] = {
      {"a FIFO as the config home's list", MimeAppsListPath(places), Kind::kFifo, "not a regular file"},
      {"a FIFO as the data home's list", dataApps + "/mimeapps.list", Kind::kFifo, "not a regular file"},
      {"2 MiB as the config home's list", MimeAppsListPath(places), Kind::kTooLarge, "larger than 1 MiB"},
      {"2 MiB as the data home's list", dataApps + "/mimeapps.list", Kind::kTooLarge, "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool inConfig = c.list == MimeAppsListPath(places);
    if (c.kind == Kind::kFifo) {
      ASSERT_EQ(0, mkfifo(c.list.c_str(), 0600));
    } else {
      WriteAll(c.list, ours);
      ASSERT_EQ(0, truncate(c.list.c_str(), 2 << 20));
    }
    const std::string other = inConfig ? dataApps + "/mimeapps.list" : MimeAppsListPath(places);
    WriteAll(other, ours);
    WriteAll(entry, "[Desktop Entry]\n");
    std::string error;
    if (inConfig) {
      EXPECT_FALSE(RegisterHandler(places, "/bin/zeptra-player", &error));
      EXPECT_NE(std::string::npos, error.find(c.says)) << error;
      EXPECT_NE(std::string::npos, error.find(c.list)) << error;
      EXPECT_EQ("[Desktop Entry]\n", ReadAll(entry));
    }
    EXPECT_FALSE(UnregisterHandler(places, &error));
    EXPECT_NE(std::string::npos, error.find(c.says)) << error;
    EXPECT_EQ(ours, ReadAll(other)) << "written before every list was checked";
    EXPECT_TRUE(Exists(entry));
    ASSERT_EQ(0, unlink(c.list.c_str()));
    ASSERT_EQ(0, unlink(other.c_str()));
  }
}

// The check after writing reads the lists the desktop reads first: a FIFO
// among them is passed over at once, not waited on. (Should the check wait
// on it, the test opens the FIFO's other end until the check ends.)
TEST(HandlerRegistration, TheCheckAfterWritingPassesOverAFifo) {
  CTempFolder dir;
  HandlerPlaces places = PlacesIn(dir.Path());
  places.desktops = {"gnome"};
  std::string error;
  ASSERT_TRUE(RegisterHandler(places, "/bin/zeptra-player", &error)) << error;
  const std::string fifo = places.configHome + "/gnome-mimeapps.list";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  auto chosen = std::async(std::launch::async, [&] { return FindSchemeDefault(places); });
  bool waited = chosen.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  EXPECT_FALSE(waited) << "the check waits on " << fifo;
  for (int tries = 0; waited && tries < 1000; ++tries) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    waited = chosen.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
  }
  ASSERT_FALSE(waited) << "the check could not be released";
  const SchemeDefault found = chosen.get();
  EXPECT_EQ("zeptra-player.desktop", found.desktopId);
  EXPECT_EQ(MimeAppsListPath(places), found.file);
}

// The handler the desktop picks: the first file of its search order whose
// default names an installed entry decides.
TEST(HandlerRegistration, TheDesktopsSearchOrderDecides) {
  CTempFolder dir;
  HandlerPlaces places = PlacesIn(dir.Path());
  places.desktops = {"gnome"};
  const std::string configApps = places.configHome;
  const std::string etc = places.configDirs[0];
  const std::string dataApps = places.dataHome + "/applications";
  const std::string usrApps = places.dataDirs[0] + "/applications";
  EXPECT_EQ((std::vector<std::string>{configApps + "/gnome-mimeapps.list", configApps + "/mimeapps.list",
                                      etc + "/gnome-mimeapps.list", etc + "/mimeapps.list",
                                      dataApps + "/gnome-mimeapps.list", dataApps + "/mimeapps.list",
                                      usrApps + "/gnome-mimeapps.list", usrApps + "/mimeapps.list"}),
            MimeAppsSearchOrder(places));
  for (const std::string& folder : {configApps, etc, places.dataHome, dataApps, places.dataDirs[0], usrApps})
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700)) << folder;
  WriteAll(usrApps + "/other.desktop", "[Desktop Entry]\n");
  std::string error;
  ASSERT_TRUE(RegisterHandler(places, "/bin/zeptra-player", &error)) << error;
  const auto line = [](const char* ids) {
    return std::string("[Default Applications]\nx-scheme-handler/zeptra=") + ids + "\n";
  };
  const struct {
    const char* what;
    std::string file;
    std::string text;
    std::string decidedBy;  // empty: ours, from the config home's list
    const char* id;
  } cases[] = {
      {"nothing else", "", "", "", "zeptra-player.desktop"},
      {"the data home's list (read after ours)", dataApps + "/mimeapps.list", line("other.desktop;"), "",
       "zeptra-player.desktop"},
      {"the system's list", etc + "/mimeapps.list", line("other.desktop;"), "", "zeptra-player.desktop"},
      {"the desktop's own list in the config home", configApps + "/gnome-mimeapps.list", line("other.desktop;"),
       configApps + "/gnome-mimeapps.list", "other.desktop"},
      {"the desktop's own list naming an entry not installed", configApps + "/gnome-mimeapps.list",
       line("gone.desktop;"), "", "zeptra-player.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) WriteAll(c.file, c.text);
    const SchemeDefault chosen = FindSchemeDefault(places);
    EXPECT_EQ(c.id, chosen.desktopId);
    EXPECT_EQ(c.decidedBy.empty() ? MimeAppsListPath(places) : c.decidedBy, chosen.file);
    if (!c.file.empty()) unlink(c.file.c_str());
  }
  ASSERT_TRUE(UnregisterHandler(places, &error)) << error;
  EXPECT_EQ("", FindSchemeDefault(places).desktopId);
}

}  // namespace
