#include "borrix/liveupdate.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdio.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "borrix/tests/testsupport.h"
#include "platform/win32/log.h"
#include "platform/inet/tests/loopbackhttpserver.h"
#include "testing/waitfor.h"

namespace {

using borrixtest::TempDir;
using borrixtest::Wide;
using Response = CLoopbackHttpServer::Response;

// An installer that leaves the mark `mark` when it runs (it is started from
// its open file, so it does not learn its own path).
std::string MarkingInstaller(const std::string& mark) { return "#!/bin/sh\necho started > '" + mark + "'\n"; }
// What the served list offers.
const UpdateIdentity kOffered{L"P", L"1.1", L"setup.sh"};

std::string Signed(const std::string& body, const UpdateIdentity& identity = kOffered) {
  return borrixtest::SignUpdate(body, identity);
}

class FakeHost : public ILiveUpdateHost {
 public:
  bool RaiseOnLive(const std::wstring& path) override {
    livePaths.push_back(path);
    return continueFlag;
  }
  bool AskToInstall(const InstallPromptTexts& texts) override {
    prompts.push_back(texts);
    return answerOk;
  }
  bool continueFlag = true;
  bool answerOk = true;
  std::vector<std::wstring> livePaths;
  std::vector<InstallPromptTexts> prompts;
};

// True once `path` exists; waits for a started process, bounded.
bool AppearsWithin(const std::string& path, std::chrono::seconds limit) {
  return WaitFor([&] { return borrixtest::FileExists(path); }, static_cast<int>(limit.count() * 1000), 10);
}

class LiveUpdateTest : public ::testing::Test {
 protected:
  LiveUpdateTest() : update(&host, borrixtest::TestPolicy()) {
    update.SetDownloadFolder(dir.Folder());
    update.State().productId = L"P";
    update.State().productVersion = L"1.0";
    update.State().mode = UpdateMode::kLive;
    ServeInstaller(kInstaller, Signed(kInstaller));
    ServeList("setup.sh", "true", "");
  }

  void ServeInstaller(const std::string& body, const std::string& signature) {
    Response file;
    file.body = body;
    server.Set("/files/setup.sh", file);
    Response sig;
    sig.body = signature;
    server.Set("/files/setup.sh.sig", sig);
  }

  void ServeList(const std::string& fileName, const std::string& isRun, const std::string& mustD,
                 const std::string& urls = "") {
    Response list;
    list.body = "<?xml version=\"1.0\"?><ZEPTRAProductions><ZEPTRAProduction><ProductID>P</ProductID>"
                "<Version>1.1</Version><Description>Fixes</Description><DownloadLists>" +
                (urls.empty() ? "<URL>" + server.Url("/files/setup.sh") + "</URL>" : urls) +
                "</DownloadLists><FileName>" + fileName + "</FileName><IsRun>" + isRun + "</IsRun><MustD>" +
                mustD + "</MustD></ZEPTRAProduction></ZEPTRAProductions>";
    server.Set("/Tellix/Update/LiveUpdate.xml", list);
  }

  // The worker's steps up to reading the list.
  bool FetchAndRead() {
    std::wstring path;
    if (!update.ListFilePath(&path)) return false;
    if (!update.DownloadList(update.ListUrl(Wide(server.Url("/Tellix/Update/LiveUpdate.xml"))), path)) return false;
    return update.ReadUpdateList(path);
  }

  // Where a verified update is kept: a folder of its own.
  std::string Installed() const { return dir.File("Updates/setup.sh"); }
  // What the update folder holds besides `except`.
  std::vector<std::string> UpdateFolderFiles() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.File("Updates").c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  CLoopbackHttpServer server;
  TempDir dir;
  // The update offered: leaves a mark beside its kept file when it runs.
  const std::string kInstaller = MarkingInstaller(dir.File("Updates/setup.sh.ran"));
  FakeHost host;
  CLiveUpdate update;
};

TEST_F(LiveUpdateTest, DownloadsVerifiesAndStartsTheUpdate) {
  ASSERT_TRUE(FetchAndRead());
  EXPECT_EQ("/Tellix/Update/LiveUpdate.xml?ProductID=P", server.Requests().at(0).target);
  EXPECT_TRUE(borrixtest::FileExists(dir.File("P.xml")));
  EXPECT_EQ(L"1.1", update.State().list.newVersion);
  EXPECT_EQ(UpdateRunResult::kStarted, update.DownloadAndRun());
  EXPECT_EQ((std::vector<std::wstring>{Wide(Installed())}), host.livePaths);
  EXPECT_TRUE(host.prompts.empty());  // WMLive with IsLive FALSE starts without asking
  EXPECT_TRUE(AppearsWithin(Installed() + ".ran", std::chrono::seconds(30)));
}

TEST_F(LiveUpdateTest, AnUnverifiedFileIsNeitherKeptNorStarted) {
  struct Case {
    const char* what;
    std::string body;
    std::string signature;
    bool serveSignature;
  } cases[] = {
      {"unsigned", kInstaller, "", false},
      {"tampered", kInstaller + "rm -rf /\n", Signed(kInstaller), true},
      {"other key", kInstaller, borrixtest::SignUpdate(kInstaller, kOffered, "other_key.pem"), true},
      {"signature too long", kInstaller, Signed(kInstaller) + "x", true},
      {"signed for an older version", kInstaller, Signed(kInstaller, {L"P", L"1.0", L"setup.sh"}), true},
      {"signed for another product", kInstaller, Signed(kInstaller, {L"Q", L"1.1", L"setup.sh"}), true},
      {"signed under another name", kInstaller, Signed(kInstaller, {L"P", L"1.1", L"other.sh"}), true},
  };
  ASSERT_TRUE(FetchAndRead());
  for (const auto& c : cases) {
    ServeInstaller(c.body, c.signature);
    if (!c.serveSignature) server.Set("/files/setup.sh.sig", Response{404, "<html>no</html>", {}, Response::kNormal});
    EXPECT_EQ(UpdateRunResult::kVerificationFailed, update.DownloadAndRun()) << c.what;
    EXPECT_TRUE(UpdateFolderFiles().empty()) << c.what;  // nothing left behind
  }
  EXPECT_TRUE(host.livePaths.empty());
}

TEST_F(LiveUpdateTest, ErrorPageInPlaceOfTheFileIsRefused) {
  ServeList("setup.sh", "true", "", "<URL>" + server.Url("/files/gone.exe") + "</URL>");
  ASSERT_TRUE(FetchAndRead());
  EXPECT_EQ(UpdateRunResult::kVerificationFailed, update.DownloadAndRun());
  EXPECT_TRUE(UpdateFolderFiles().empty());
  EXPECT_TRUE(host.livePaths.empty());
}

// A hostile list naming one of the program's own files gets, at most, a file
// of that name in the update folder: the program's file is never touched.
TEST_F(LiveUpdateTest, NeverWritesOverTheProgramsOwnFiles) {
  borrixtest::WriteFile(dir.File("libStravon.so"), "the kernel");
  ServeList("libStravon.so", "true", "", "<URL>" + server.Url("/files/setup.sh") + "</URL>");
  ASSERT_TRUE(FetchAndRead());
  EXPECT_EQ(UpdateRunResult::kVerificationFailed, update.DownloadAndRun());  // signed as setup.sh
  EXPECT_EQ("the kernel", borrixtest::ReadFile(dir.File("libStravon.so")));
  ServeInstaller(kInstaller, Signed(kInstaller, {L"P", L"1.1", L"libStravon.so"}));
  host.continueFlag = false;
  EXPECT_EQ(UpdateRunResult::kVetoed, update.DownloadAndRun());
  EXPECT_EQ("the kernel", borrixtest::ReadFile(dir.File("libStravon.so")));
  EXPECT_EQ(kInstaller, borrixtest::ReadFile(dir.File("Updates/libStravon.so")));
}

// The update folder is opened without following a link and must be the
// user's own and closed to others: a link in its place (to a folder the
// download would otherwise land in), a file, or a folder others may write to
// gets no download; the user's own folder, even readable by others, does.
TEST_F(LiveUpdateTest, AnUpdateFolderThatIsALinkOrOpenToOthersIsRefused) {
  ASSERT_TRUE(FetchAndRead());
  TempDir elsewhere;
  const std::string folder = dir.File("Updates");
  auto makeFolder = [&](mode_t mode) {
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_EQ(0, chmod(folder.c_str(), mode));
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    bool taken;
  } cases[] = {
      {"a link to another folder", [&] { ASSERT_EQ(0, symlink(elsewhere.Path().c_str(), folder.c_str())); }, false},
      {"a file", [&] { borrixtest::WriteFile(folder, "not a folder"); }, false},
      {"writable by all", [&] { makeFolder(0777); }, false},
      {"writable by the group", [&] { makeFolder(0770); }, false},
      {"writable by others", [&] { makeFolder(0703); }, false},
      {"the user's own, readable by others", [&] { makeFolder(0755); }, true},
  };
  host.continueFlag = false;  // a taken download stops at the page's veto
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(c.taken ? UpdateRunResult::kVetoed : UpdateRunResult::kDownloadFailed, update.DownloadAndRun());
    EXPECT_EQ(c.taken, borrixtest::FileExists(Installed()));
    EXPECT_FALSE(borrixtest::FileExists(elsewhere.File("setup.sh")));
    DIR* other = opendir(elsewhere.Path().c_str());
    ASSERT_NE(nullptr, other);
    int entries = 0;
    while (readdir(other) != nullptr) ++entries;
    closedir(other);
    EXPECT_EQ(2, entries);  // "." and ".." only
    std::remove(Installed().c_str());
    if (std::remove(folder.c_str()) != 0) ADD_FAILURE() << "left " << folder;
  }
  EXPECT_EQ(1u, host.livePaths.size());
}

// The warnings the live update writes while one lives.
class LogCapture {
 public:
  LogCapture() {
    m_old = platform::log::SetSinkForTests([this](platform::log::Level, const std::string& source,
                                                  const std::string& text) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_lines.push_back(source + ": " + text);
    });
  }
  ~LogCapture() { platform::log::SetSinkForTests(m_old); }
  std::string Text() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string all;
    for (const auto& line : m_lines) all += line + "\n";
    return all;
  }

 private:
  platform::log::Sink m_old;
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// Someone who may write the program's folder swaps the update folder for
// one of theirs, holding a file of the same name, between the last check of
// the update and its start (the swap a shared install allows, made here at
// that very moment by the test's hook): the file that runs is the one that
// was checked, never theirs.
TEST_F(LiveUpdateTest, TheCheckedFileIsTheFileThatRuns) {
  ASSERT_TRUE(FetchAndRead());
  const std::string theirs = dir.File("theirs");
  const std::string theirMark = dir.File("theirs.ran");
  int swaps = 0;
  update.SetBeforeStartForTests([&] {
    if (renameat2(AT_FDCWD, dir.File("Updates").c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0700));
    borrixtest::WriteFile(theirs + "/setup.sh", MarkingInstaller(theirMark));
    ASSERT_EQ(0, chmod((theirs + "/setup.sh").c_str(), 0755));
    EXPECT_EQ(UpdateRunResult::kStarted, update.DownloadAndRun());
    EXPECT_EQ(round + 1, swaps);
    // Ours ran (its mark lands in what is now called Updates: their folder).
    EXPECT_TRUE(AppearsWithin(dir.File("Updates/setup.sh.ran"), std::chrono::seconds(30)));
    EXPECT_FALSE(borrixtest::FileExists(theirMark));
    ASSERT_EQ(0, std::system(("rm -rf '" + theirs + "' '" + dir.File("Updates") + "'").c_str()));
  }
  update.SetBeforeStartForTests(nullptr);
}

// Whoever may write the program's folder may swap Updates/ at will: such a
// folder gets no update, downloaded or started, and the log says why.
TEST_F(LiveUpdateTest, AProgramFolderOthersMayWriteIsRefused) {
  ASSERT_TRUE(FetchAndRead());
  host.continueFlag = false;
  ASSERT_EQ(UpdateRunResult::kVetoed, update.DownloadAndRun());  // kept, while the folder was closed
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // -1: this user
  } cases[] = {
      {"writable by all", 0777, static_cast<uid_t>(-1)},
      {"writable by the group", 0770, static_cast<uid_t>(-1)},
      {"writable by others", 0703, static_cast<uid_t>(-1)},
      {"writable by all, with the sticky bit", 01777, static_cast<uid_t>(-1)},
      {"another user's", 0700, 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != static_cast<uid_t>(-1) && geteuid() != 0) continue;  // only root can give a folder away
    LogCapture log;
    ASSERT_EQ(0, chmod(dir.Path().c_str(), c.mode));
    ASSERT_EQ(0, chown(dir.Path().c_str(), c.owner, static_cast<gid_t>(-1)));
    host.continueFlag = true;
    EXPECT_EQ(UpdateRunResult::kDownloadFailed, update.DownloadAndRun());
    EXPECT_EQ(UpdateRunResult::kVerificationFailed, update.RunInstaller(Wide(Installed())));
    ASSERT_EQ(0, chown(dir.Path().c_str(), geteuid(), static_cast<gid_t>(-1)));
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0700));
    EXPECT_NE(std::string::npos, log.Text().find("Borrix: no update is downloaded or started: the folder " +
                                                 dir.Path() + "/"))
        << log.Text();
    EXPECT_FALSE(borrixtest::FileExists(Installed() + ".ran"));
  }
  EXPECT_EQ(1u, host.livePaths.size());
  // Closed again: the update is fetched and started.
  host.continueFlag = true;
  EXPECT_EQ(UpdateRunResult::kStarted, update.DownloadAndRun());
  EXPECT_TRUE(AppearsWithin(Installed() + ".ran", std::chrono::seconds(30)));
}

TEST_F(LiveUpdateTest, WithoutATrustedKeyNothingIsFetched) {
  UpdatePolicy keyless = borrixtest::TestPolicy();
  keyless.hasPublicKey = false;
  CLiveUpdate u(&host, keyless);
  u.SetDownloadFolder(dir.Folder());
  u.State() = update.State();
  std::wstring path;
  ASSERT_TRUE(u.ListFilePath(&path));
  ASSERT_TRUE(u.DownloadList(u.ListUrl(Wide(server.Url("/Tellix/Update/LiveUpdate.xml"))), path));
  ASSERT_TRUE(u.ReadUpdateList(path));  // the version check still works
  const size_t before = server.Requests().size();
  EXPECT_EQ(UpdateRunResult::kNoUpdateKey, u.DownloadAndRun());
  EXPECT_EQ(before, server.Requests().size());
  EXPECT_EQ(UpdateRunResult::kNoUpdateKey, u.RunInstaller(Wide(Installed())));
  EXPECT_TRUE(host.livePaths.empty());
}

TEST_F(LiveUpdateTest, OnlyANewerVersionIsFetched) {
  ASSERT_TRUE(FetchAndRead());
  // Part by part, missing parts 0: an installed "2" is newer than the
  // offered "1.1", whatever the number of parts.
  for (const wchar_t* installed : {L"1.1", L"1.2", L"1.1.0", L"2", L"1.1.0.0"}) {
    update.State().productVersion = installed;
    const size_t before = server.Requests().size();
    EXPECT_EQ(UpdateRunResult::kNothingToDo, update.DownloadAndRun());
    EXPECT_EQ(before, server.Requests().size());
  }
}

TEST_F(LiveUpdateTest, PageVetoAndIsRunKeepTheFileUnstarted) {
  ASSERT_TRUE(FetchAndRead());
  host.continueFlag = false;
  EXPECT_EQ(UpdateRunResult::kVetoed, update.DownloadAndRun());
  EXPECT_EQ(kInstaller, borrixtest::ReadFile(Installed()));
  host.continueFlag = true;
  ServeList("setup.sh", "TRUE", "");  // not a true value: only "true" or a non-zero number
  ASSERT_TRUE(FetchAndRead());
  EXPECT_FALSE(update.State().list.isRun);
  EXPECT_EQ(UpdateRunResult::kNotToRun, update.DownloadAndRun());
  EXPECT_FALSE(borrixtest::FileExists(Installed() + ".ran"));
}

TEST_F(LiveUpdateTest, AsksBeforeInstallingWhenTold) {
  ASSERT_TRUE(FetchAndRead());
  struct Case {
    UpdateMode mode;
    bool prompt;
    bool notify;
    bool asks;
  } cases[] = {
      {UpdateMode::kLive, true, false, true},
      {UpdateMode::kCheck, false, true, true},
      {UpdateMode::kCheck, false, false, false},
      {UpdateMode::kLive, false, true, false},
  };
  host.answerOk = false;
  for (const auto& c : cases) {
    update.State().mode = c.mode;
    update.State().prompt = c.prompt;
    update.State().notify = c.notify;
    host.prompts.clear();
    const UpdateRunResult r = update.RunInstaller(Wide(dir.File("absent")));
    EXPECT_EQ(c.asks ? 1u : 0u, host.prompts.size());
    EXPECT_EQ(c.asks ? UpdateRunResult::kDeclined : UpdateRunResult::kVerificationFailed, r);
  }
  update.State().mode = UpdateMode::kLive;
  update.State().prompt = true;
  host.prompts.clear();
  EXPECT_EQ(UpdateRunResult::kDeclined, update.DownloadAndRun());
  ASSERT_EQ(1u, host.prompts.size());
  EXPECT_EQ(L"P", host.prompts[0].productId);
  EXPECT_EQ(L"Fixes", host.prompts[0].description);
  EXPECT_EQ(L"1.1", host.prompts[0].newVersion);
  EXPECT_EQ(Wide(Installed()), host.prompts[0].path);
  host.answerOk = true;
  EXPECT_EQ(UpdateRunResult::kStarted, update.DownloadAndRun());
  EXPECT_TRUE(AppearsWithin(Installed() + ".ran", std::chrono::seconds(30)));
}

TEST_F(LiveUpdateTest, FileNameMustBePlain) {
  for (const char* name : {"../setup.sh", "/tmp/setup.sh", "..", "sub/setup.sh", "C:setup.sh", ""}) {
    ServeList(name, "true", "");
    ASSERT_TRUE(FetchAndRead()) << name;
    const size_t before = server.Requests().size();
    EXPECT_EQ(UpdateRunResult::kNothingToDo, update.DownloadAndRun()) << name;
    EXPECT_EQ(before, server.Requests().size()) << name;  // nothing fetched
  }
  EXPECT_TRUE(host.livePaths.empty());
}

TEST_F(LiveUpdateTest, ProductIdMustBePlain) {
  update.State().productId = L"../P";
  std::wstring path;
  EXPECT_FALSE(update.ListFilePath(&path));
}

TEST_F(LiveUpdateTest, PicksAMirrorAtRandom) {
  Response other;
  other.body = "from the second mirror";
  server.Set("/m2/setup.sh", other);
  Response otherSig;
  otherSig.body = Signed(other.body);
  server.Set("/m2/setup.sh.sig", otherSig);
  ServeList("setup.sh", "false", "",
            "<URL>" + server.Url("/files/setup.sh") + "</URL><URL>" + server.Url("/m2/setup.sh") + "</URL>");
  ASSERT_TRUE(FetchAndRead());
  update.SetRandom([] { return 7u; });  // 7 % 2 == 1
  EXPECT_EQ(UpdateRunResult::kNotToRun, update.DownloadAndRun());
  EXPECT_EQ(other.body, borrixtest::ReadFile(Installed()));
}

TEST_F(LiveUpdateTest, HttpIsRefusedUnlessAllowed) {
  UpdatePolicy strict = borrixtest::TestPolicy();
  strict.allowHttp = false;
  CLiveUpdate u(&host, strict);
  u.SetDownloadFolder(dir.Folder());
  u.State().productId = L"P";
  std::wstring path;
  ASSERT_TRUE(u.ListFilePath(&path));
  EXPECT_FALSE(u.DownloadList(u.ListUrl(Wide(server.Url("/Tellix/Update/LiveUpdate.xml"))), path));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(LiveUpdateTest, StopEndsTheDownload) {
  ASSERT_TRUE(FetchAndRead());
  update.SetStopCheck([] { return true; });
  EXPECT_EQ(UpdateRunResult::kDownloadFailed, update.DownloadAndRun());
  EXPECT_TRUE(host.livePaths.empty());
}

TEST_F(LiveUpdateTest, OversizedListIsNoUpdate) {
  Response list;
  list.body = "<ZEPTRAProductions>" + std::string(DefaultUpdatePolicy().maxListBytes, ' ') + "</ZEPTRAProductions>";
  server.Set("/Tellix/Update/LiveUpdate.xml", list);
  EXPECT_FALSE(FetchAndRead());
}

}  // namespace
