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

TEST(HandlerRegistration, NoDataHomeIsRefused) {
  std::string error;
  EXPECT_FALSE(RegisterHandler("", "/bin/zeptra-player", &error));
  EXPECT_FALSE(UnregisterHandler("relative", &error));
  EXPECT_NE(std::string::npos, error.find("XDG_DATA_HOME"));
}

}  // namespace
