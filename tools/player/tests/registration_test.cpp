// The zeptra: link handler registration in a data home of its own: the
// desktop entry, mimeapps.list edits that keep what others wrote, and
// taking both back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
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

TEST(HandlerRegistration, RegisterAndUnregisterInAnXdgDataHome) {
  CTempFolder dir;
  ScopedEnv xdg("XDG_DATA_HOME", (dir.Path() + "/data").c_str());
  const std::string home = DataHome();
  ASSERT_EQ(dir.Path() + "/data", home);
  const std::string entry = home + "/applications/zeptra-player.desktop";
  const std::string list = home + "/applications/mimeapps.list";

  std::string error;
  ASSERT_TRUE(RegisterHandler(home, "/opt/zeptra dir/bin/zeptra-player", &error)) << error;
  const std::string desktop = ReadAll(entry);
  EXPECT_NE(std::string::npos, desktop.find("[Desktop Entry]\n"));
  EXPECT_NE(std::string::npos, desktop.find("\nExec=\"/opt/zeptra dir/bin/zeptra-player\" %u\n"));
  EXPECT_NE(std::string::npos, desktop.find("\nMimeType=x-scheme-handler/zeptra;\n"));
  EXPECT_EQ("[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n", ReadAll(list));
  // Twice is the same as once.
  ASSERT_TRUE(RegisterHandler(home, "/opt/zeptra dir/bin/zeptra-player", &error)) << error;
  EXPECT_EQ("[Default Applications]\nx-scheme-handler/zeptra=zeptra-player.desktop;\n", ReadAll(list));

  ASSERT_TRUE(UnregisterHandler(home, &error)) << error;
  EXPECT_FALSE(Exists(entry));
  EXPECT_EQ("[Default Applications]\n", ReadAll(list));
  EXPECT_TRUE(UnregisterHandler(home, &error)) << "nothing left to take back";
}

TEST(HandlerRegistration, OthersEntriesAreKept) {
  CTempFolder dir;
  const std::string home = dir.Path();
  const std::string list = home + "/applications/mimeapps.list";
  std::string error;
  ASSERT_TRUE(RegisterHandler(home, "/bin/zeptra-player", &error)) << error;
  const std::string theirs =
      "[Added Associations]\ntext/html=firefox.desktop;\nx-scheme-handler/zeptra=old.desktop;\n\n"
      "[Default Applications]\ntext/html=firefox.desktop;\nx-scheme-handler/zeptra=old.desktop;\n";
  {
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    out << theirs;
  }
  ASSERT_TRUE(RegisterHandler(home, "/bin/zeptra-player", &error)) << error;
  EXPECT_EQ("[Added Associations]\ntext/html=firefox.desktop;\nx-scheme-handler/zeptra=old.desktop;\n\n"
            "[Default Applications]\ntext/html=firefox.desktop;\n"
            "x-scheme-handler/zeptra=zeptra-player.desktop;old.desktop;\n",
            ReadAll(list));
  ASSERT_TRUE(UnregisterHandler(home, &error)) << error;
  EXPECT_EQ(theirs, ReadAll(list));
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
  for (const std::string& path : bad) {
    std::string why;
    EXPECT_FALSE(CheckProgramPath(path, &why)) << path;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ("", DesktopEntry(path)) << path;
    std::string error;
    EXPECT_FALSE(RegisterHandler(dir.Path(), path, &error)) << path;
    EXPECT_NE(std::string::npos, error.find("program's path")) << error;
    EXPECT_FALSE(Exists(dir.Path() + "/applications/zeptra-player.desktop")) << path;
    EXPECT_FALSE(Exists(dir.Path() + "/applications/mimeapps.list")) << path;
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

TEST(HandlerRegistration, NoDataHomeIsRefused) {
  std::string error;
  EXPECT_FALSE(RegisterHandler("", "/bin/zeptra-player", &error));
  EXPECT_FALSE(UnregisterHandler("relative", &error));
  EXPECT_NE(std::string::npos, error.find("XDG_DATA_HOME"));
}

}  // namespace
