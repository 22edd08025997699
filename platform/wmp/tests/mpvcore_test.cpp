// The player handle headless (no video or audio output, decoding all the
// same) against generated ASF served over loopback HTTP.
#include "platform/wmp/mpvcore.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ui/resource.h"
#include "platform/ui/ui.h"
#include "platform/ui/uitest.h"
#include "platform/win32/log.h"
#include "platform/wmf/tests/testmedia.h"
#include "platform/wmp/reaper.h"
#include "platform/wmp/tests/fileserver.h"
#include "testing/waitfor.h"

namespace {

using namespace platform::wmp;

// Media made once for the whole program.
const std::vector<uint8_t>& Media() {
  static std::vector<uint8_t>* bytes = [] {
    wmftest::TempDir dir;
    wmftest::MediaSpec spec;
    spec.seconds = 4.0;
    return new std::vector<uint8_t>(wmftest::ReadFileBytes(wmftest::GenerateAsf(dir.Path(), spec)));
  }();
  return *bytes;
}

// Longer media, of which a stream that goes on sends a first part (more
// than the library probes before it plays).
const std::vector<uint8_t>& LongMedia() {
  static std::vector<uint8_t>* bytes = [] {
    wmftest::TempDir dir;
    wmftest::MediaSpec spec;
    spec.seconds = 10.0;
    return new std::vector<uint8_t>(wmftest::ReadFileBytes(wmftest::GenerateAsf(dir.Path(), spec)));
  }();
  return *bytes;
}

std::wstring UrlOf(uint16_t port) { return L"http://127.0.0.1:" + std::to_wstring(port); }

class MpvCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &MpvCoreTest::Proc;
    wc.hInstance = platform::ui::ThisModuleInstance();
    wc.lpszClassName = L"MpvCoreTestWindow";
    RegisterClassW(&wc);
    m_hwnd = CreateWindowExW(0, L"MpvCoreTestWindow", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                             platform::ui::ThisModuleInstance(), nullptr);
    ASSERT_NE(nullptr, m_hwnd);
    s_test = this;
    ASSERT_EQ(S_OK, m_core.Open(OutputSetup{}, m_hwnd));
  }
  void TearDown() override {
    m_core.Close();
    WaitDestroyed();
    s_test = nullptr;
    DestroyWindow(m_hwnd);
    UnregisterClassW(L"MpvCoreTestWindow", platform::ui::ThisModuleInstance());
  }

  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == CMpvCore::WakeupMessage() && s_test) {
      for (Notice& n : s_test->m_core.Drain()) s_test->m_notices.push_back(std::move(n));
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

  bool PumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return StepUntil(done, [] { platform::ui::test::Pump(); }, limitMs, 5);
  }
  bool Told(long state) const {
    for (const Notice& n : m_notices) {
      if (n.kind == Notice::kState && n.state == state) return true;
    }
    return false;
  }
  const Notice* Error() const {
    for (const Notice& n : m_notices) {
      if (n.kind == Notice::kError) return &n;
    }
    return nullptr;
  }

  static MpvCoreTest* s_test;
  HWND m_hwnd = nullptr;
  CMpvCore m_core;
  std::vector<Notice> m_notices;
};

MpvCoreTest* MpvCoreTest::s_test = nullptr;

TEST_F(MpvCoreTest, PlaysTheStreamToItsEnd) {
  ASSERT_FALSE(Media().empty());
  wmptest::CFileServer server(Media(), "video/x-ms-asf");
  ASSERT_NE(0, server.Port());
  ASSERT_EQ(S_OK, m_core.Load(UrlOf(server.Port())));
  EXPECT_EQ(S_OK, m_core.Play());  // the bar plays after putting the address: no second load
  ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStatePlaying; })) << m_core.State();
  EXPECT_TRUE(Told(kStateTransitioning));
  double first = -1;
  ASSERT_TRUE(PumpUntil([&] { return m_core.GetTimePos(&first) == S_OK && first > 0.2; }));
  double later = first;
  ASSERT_TRUE(PumpUntil([&] { return m_core.GetTimePos(&later) == S_OK && later > first + 0.5; }));
  EXPECT_EQ(0u, m_core.PropertyText("video-codec").rfind("wmv2", 0)) << m_core.PropertyText("video-codec");
  EXPECT_EQ(1, server.Requests());
  ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStateMediaEnded; }));
  EXPECT_EQ(nullptr, Error());
}

TEST_F(MpvCoreTest, StopsAndPlaysAgain) {
  wmptest::CFileServer server(Media(), "video/x-ms-asf");
  ASSERT_EQ(S_OK, m_core.Load(UrlOf(server.Port())));
  ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStatePlaying; }));
  ASSERT_EQ(S_OK, m_core.Stop());
  ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStateStopped; }));
  double pos = 0;
  EXPECT_EQ(E_FAIL, m_core.GetTimePos(&pos));
  ASSERT_EQ(S_OK, m_core.Play());
  ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStatePlaying; }));
  EXPECT_EQ(2, server.Requests());
}

TEST_F(MpvCoreTest, VolumeAndMuteAreSetAndReadBack) {
  struct Case {
    long put;
    long read;
  } cases[] = {{0, 0}, {37, 37}, {100, 100}, {-5, 0}, {250, 100}};
  // The sets are asynchronous: each is read back once the core took it.
  for (const Case& c : cases) {
    ASSERT_EQ(S_OK, m_core.SetVolume(c.put));
    long v = -1;
    EXPECT_TRUE(PumpUntil([&] { return m_core.GetVolume(&v) == S_OK && v == c.read; })) << c.put << " " << v;
  }
  for (bool mute : {true, false}) {
    ASSERT_EQ(S_OK, m_core.SetMute(mute));
    bool m = !mute;
    EXPECT_TRUE(PumpUntil([&] { return m_core.GetMute(&m) == S_OK && m == mute; })) << mute;
  }
  EXPECT_EQ(S_OK, m_core.SetStretchToFit(false));
  EXPECT_TRUE(PumpUntil([&] { return m_core.PropertyText("video-unscaled") == "downscale-big"; }));
  EXPECT_EQ(S_OK, m_core.SetStretchToFit(true));
  EXPECT_TRUE(PumpUntil([&] { return m_core.PropertyText("video-unscaled") == "no"; }));
  EXPECT_EQ(nullptr, Error());
}

TEST_F(MpvCoreTest, AStreamThatCannotBeOpenedIsReported) {
  const uint16_t port = wmptest::ClosedPort();
  ASSERT_NE(0, port);
  ASSERT_EQ(S_OK, m_core.Load(UrlOf(port)));
  ASSERT_TRUE(PumpUntil([&] { return Error() != nullptr; }));
  EXPECT_LT(Error()->code, 0);
  EXPECT_FALSE(Error()->text.empty());
  EXPECT_TRUE(PumpUntil([&] { return m_core.State() == kStateReady; }));
}

TEST_F(MpvCoreTest, OtherAddressesNeverReachTheLibrary) {
  for (const wchar_t* url : {L"http://10.0.0.1:80", L"file:///etc/passwd", L"https://127.0.0.1:443/"}) {
    m_notices.clear();
    EXPECT_EQ(kUrlRefused, m_core.Load(url)) << url;
    ASSERT_TRUE(PumpUntil([&] { return Error() != nullptr; }));
    EXPECT_EQ(kUrlRefused, Error()->code);
    EXPECT_EQ("0", m_core.PropertyText("playlist-count"));
    EXPECT_EQ(E_FAIL, m_core.Play());  // nothing to play
  }
}

TEST_F(MpvCoreTest, ClosingTwiceIsHarmlessAndEndsUse) {
  wmptest::CFileServer server(Media(), "video/x-ms-asf");
  ASSERT_EQ(S_OK, m_core.Load(UrlOf(server.Port())));
  m_core.Close();
  m_core.Close();
  EXPECT_FALSE(m_core.IsOpen());
  EXPECT_EQ(E_UNEXPECTED, m_core.Play());
  EXPECT_EQ(E_UNEXPECTED, m_core.SetVolume(5));
  EXPECT_EQ(E_UNEXPECTED, m_core.Open(OutputSetup{}, m_hwnd));
  WaitDestroyed();
  platform::ui::test::Pump();  // a wake-up posted before the close finds nothing
}

TEST_F(MpvCoreTest, AFailedRequestIsReportedAsAnError) {
  // A command the core takes and then fails, under the reply id of the
  // player's stop.
  const char* cmd[] = {"set", "volume", "loud", nullptr};
  ASSERT_GE(mpv_command_async(m_core.HandleForTests(), m_core.ReplyIdForTests(kRequestStop), cmd), 0);
  ASSERT_TRUE(PumpUntil([&] { return Error() != nullptr; }));
  EXPECT_LT(Error()->code, 0);
  EXPECT_EQ(0u, Error()->text.rfind(L"Stopping failed: ", 0)) << Error()->text.c_str();
  // The player's own requests succeed and tell nothing.
  m_notices.clear();
  ASSERT_EQ(S_OK, m_core.SetVolume(40));
  ASSERT_EQ(S_OK, m_core.SetMute(true));
  ASSERT_EQ(S_OK, m_core.SetStretchToFit(false));
  ASSERT_EQ(S_OK, m_core.Stop());
  EXPECT_TRUE(PumpUntil([&] { return m_core.PropertyText("video-unscaled") == "downscale-big"; }));
  platform::ui::test::Pump();
  EXPECT_EQ(nullptr, Error());
}

TEST_F(MpvCoreTest, ACoreThatShutsDownIsReportedAndTakesNoMoreRequests) {
  const char* cmd[] = {"quit", nullptr};
  ASSERT_GE(mpv_command_async(m_core.HandleForTests(), 0, cmd), 0);
  ASSERT_TRUE(PumpUntil([&] { return Error() != nullptr; }));
  EXPECT_EQ(PlayerEndedCode(), Error()->code);
  EXPECT_FALSE(m_core.IsOpen());
  EXPECT_EQ(E_UNEXPECTED, m_core.Play());
  EXPECT_EQ(E_UNEXPECTED, m_core.SetVolume(5));
  EXPECT_EQ(E_UNEXPECTED, m_core.Load(L"http://127.0.0.1:1"));
}

TEST_F(MpvCoreTest, TheLibrarysMessagesGoThroughOurLog) {
  std::vector<std::string> lines;
  platform::log::Sink old = platform::log::SetSinkForTests(
      [&lines](platform::log::Level, const std::string& source, const std::string& text) {
        lines.push_back(source + ": " + text);
      });
  const uint16_t port = wmptest::ClosedPort();
  ASSERT_EQ(S_OK, m_core.Load(UrlOf(port)));
  const bool told = PumpUntil([&] { return Error() != nullptr && !lines.empty(); });
  platform::log::SetSinkForTests(old);
  ASSERT_TRUE(told);
  for (const std::string& line : lines) EXPECT_EQ(0u, line.rfind("mpv/", 0)) << line;
}

// A live stream as the kernel's local media server sends one: no length,
// the connection closed when the channel stops. It sends the first `bytes`
// of the media to its one reader (which then waits for more, as at a live
// edge), then holds the connection until Cut.
class CLiveServer {
 public:
  CLiveServer(const std::vector<uint8_t>& media, size_t bytes) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::listen(m_listen, 1) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this, &media, bytes] { Serve(media, bytes); });
  }
  ~CLiveServer() {
    Cut();
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
  }
  uint16_t Port() const { return m_port; }
  // Closes the reader's connection (at once, or as soon as it is there).
  void Cut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cut = true;
    m_changed.notify_all();
  }

 private:
  void Serve(const std::vector<uint8_t>& media, size_t bytes) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd r{fd, POLLIN, 0};
      if (::poll(&r, 1, 5000) != 1) break;
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\nConnection: close\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    ::send(fd, media.data(), bytes < media.size() ? bytes : media.size(), MSG_NOSIGNAL);
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_cut; });
    }
    ::close(fd);
  }

  int m_listen = -1;
  uint16_t m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_cut = false;
  std::thread m_thread;
};

TEST_F(MpvCoreTest, AStopWeAskedForIsNoErrorOfTheLibrary) {
  // The control stops the player, then the channel, whose media server
  // closes the connection: the library's reader meets the end of a stream
  // of no length before the stop reaches it. What it says about that goes
  // below the terminal's threshold.
  std::vector<std::string> written;
  std::mutex lines;
  platform::log::Sink old = platform::log::SetSinkForTests(
      [&](platform::log::Level level, const std::string& source, const std::string& text) {
        std::lock_guard<std::mutex> lock(lines);
        if (level >= platform::log::Threshold()) written.push_back(source + ": " + text);
      });
  for (int round = 0; round < 3; ++round) {
    CLiveServer server(LongMedia(), LongMedia().size() * 7 / 10);
    ASSERT_NE(0, server.Port());
    ASSERT_EQ(S_OK, m_core.Load(UrlOf(server.Port())));
    ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStatePlaying; })) << m_core.State();
    // The connection ends as the stop is asked for (nothing is read from
    // the core in between, as in the control's stop).
    ASSERT_EQ(S_OK, m_core.Stop());
    server.Cut();
    ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStateStopped; })) << m_core.State();
  }
  // Another error of the library after our stop still reaches the
  // terminal (a set it refuses, under no request of ours).
  const char* refused[] = {"set", "volume", "loud", nullptr};
  ASSERT_GE(mpv_command_async(m_core.HandleForTests(), 0, refused), 0);
  const std::string refusal = "mpv/cplayer: The volume option must be";
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(lines);
    return std::any_of(written.begin(), written.end(),
                       [&](const std::string& line) { return line.rfind(refusal, 0) == 0; });
  }));
  platform::ui::test::Pump();
  platform::log::SetSinkForTests(old);
  std::lock_guard<std::mutex> lock(lines);
  for (const std::string& line : written)
    if (line.rfind(refusal, 0) != 0) ADD_FAILURE() << line;
  EXPECT_EQ(nullptr, Error());
}

// A volume, mute or scaling set the library refuses is written to the log
// and the play goes on; a late failure of a request of an earlier play is
// dropped.
TEST_F(MpvCoreTest, AFailedSetIsLoggedAndThePlayGoesOn) {
  std::vector<std::string> written;
  std::mutex lines;
  platform::log::Sink old = platform::log::SetSinkForTests(
      [&](platform::log::Level level, const std::string& source, const std::string& text) {
        std::lock_guard<std::mutex> lock(lines);
        if (source == "player" && level >= platform::log::kWarning) written.push_back(text);
      });
  CLiveServer server(LongMedia(), LongMedia().size() * 7 / 10);
  ASSERT_NE(0, server.Port());
  ASSERT_EQ(S_OK, m_core.Load(UrlOf(server.Port())));
  ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStatePlaying; })) << m_core.State();
  const struct {
    RequestId kind;
    const char* property;
    const char* value;
  } refused[] = {{kRequestVolume, "volume", "loud"}, {kRequestMute, "mute", "maybe"},
                 {kRequestStretch, "video-unscaled", "sideways"}};
  for (const auto& r : refused) {
    const char* cmd[] = {"set", r.property, r.value, nullptr};
    ASSERT_GE(mpv_command_async(m_core.HandleForTests(), m_core.ReplyIdForTests(r.kind), cmd), 0);
  }
  const bool logged = PumpUntil([&] {
    std::lock_guard<std::mutex> lock(lines);
    return written.size() >= 3;
  });
  EXPECT_TRUE(logged);
  EXPECT_EQ(nullptr, Error());
  EXPECT_EQ(kStatePlaying, m_core.State());
  {
    std::lock_guard<std::mutex> lock(lines);
    ASSERT_EQ(3u, written.size());
    EXPECT_EQ(0u, written[0].rfind("Setting the volume failed: ", 0)) << written[0];
    EXPECT_EQ(0u, written[1].rfind("Muting failed: ", 0)) << written[1];
    EXPECT_EQ(0u, written[2].rfind("Scaling the picture failed: ", 0)) << written[2];
  }

  // A request of this play that fails only after the next play began (here
  // a stop, asked before its reply is read) is not charged to that play.
  const char* late[] = {"set", "volume", "loud", nullptr};
  ASSERT_GE(mpv_command_async(m_core.HandleForTests(), m_core.ReplyIdForTests(kRequestLoad), late), 0);
  ASSERT_EQ(S_OK, m_core.Stop());
  server.Cut();
  ASSERT_TRUE(PumpUntil([&] { return m_core.State() == kStateStopped; })) << m_core.State();
  // Something asked after it has been answered: the late reply was read.
  EXPECT_TRUE(PumpUntil([&] { return m_core.PropertyText("video-unscaled") == "no"; }));
  ASSERT_EQ(S_OK, m_core.SetStretchToFit(false));
  EXPECT_TRUE(PumpUntil([&] { return m_core.PropertyText("video-unscaled") == "downscale-big"; }));
  platform::ui::test::Pump();
  platform::log::SetSinkForTests(old);
  EXPECT_EQ(nullptr, Error());
}

// Only the library's end-of-stream line is demoted after a stop we asked
// for; its other messages keep their level.
TEST(MpvLog, OnlyTheEndOfStreamLineAfterOurStopIsDemoted) {
  const struct {
    const char* prefix;
    const char* level;
    const char* text;
    bool stopping;
    platform::log::Level logged;
  } cases[] = {
      {"ffmpeg", "error", "http: Stream ends prematurely at 5, should be 18446744073709551615\n", true,
       platform::log::kDebug},
      {"ffmpeg", "error", "http: Stream ends prematurely at 5, should be 18446744073709551615\n", false,
       platform::log::kError},
      {"cplayer", "error", "The volume option must be a floating point number: loud\n", true, platform::log::kError},
      {"ao/pulse", "warn", "connection lost\n", true, platform::log::kWarning},
      {"ffmpeg/demuxer", "fatal", "asf: broken header\n", true, platform::log::kError},
      {"vo", "warn", "software renderer\n", false, platform::log::kWarning},
  };
  for (const auto& c : cases) {
    mpv_event_log_message m{};
    m.prefix = c.prefix;
    m.level = c.level;
    m.text = c.text;
    EXPECT_EQ(c.logged, LibraryLogLevel(m, c.stopping)) << c.text << c.stopping;
  }
}

// Standard error of the whole process, into a file, while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    char path[] = "/tmp/zepstderrXXXXXX";
    m_fd = mkstemp(path);
    m_path = path;
    std::fflush(stderr);
    m_saved = dup(2);
    if (m_fd >= 0) dup2(m_fd, 2);
  }
  std::string End() {
    std::fflush(stderr);
    if (m_saved >= 0) {
      dup2(m_saved, 2);
      close(m_saved);
      m_saved = -1;
    }
    std::ifstream in(m_path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  ~StderrCapture() {
    End();
    if (m_fd >= 0) close(m_fd);
    unlink(m_path.c_str());
  }

 private:
  int m_fd = -1, m_saved = -1;
  std::string m_path;
};

TEST_F(MpvCoreTest, APlayWithoutASoundDeviceWritesNothingToTheTerminal) {
  wmptest::CFileServer server(Media(), "video/x-ms-asf");
  m_core.Close();
  WaitDestroyed();
  std::string written;
  {
    StderrCapture capture;
    // No sound server or card there: the sound systems are not asked.
    SoundPlaces none{"", "", "", "/nonexistent/asound/cards"};
    OutputSetup setup;
    setup.audio = true;
    setup.sound = &none;
    CMpvCore core;
    s_test = nullptr;
    ASSERT_EQ(S_OK, core.Open(setup, m_hwnd));
    EXPECT_EQ("null", core.PropertyText("ao"));
    ASSERT_EQ(S_OK, core.Load(UrlOf(server.Port())));
    std::vector<Notice> notices;
    const bool played = StepUntil(
        [&] {
          for (Notice& n : core.Drain()) notices.push_back(std::move(n));
          return core.State() == kStateMediaEnded;
        },
        [] { platform::ui::test::Pump(); }, 20000, 5);
    core.Close();
    WaitDestroyed();
    written = capture.End();
    EXPECT_TRUE(played) << core.State();
    for (const Notice& n : notices) EXPECT_NE(Notice::kError, n.kind) << n.code;
  }
  EXPECT_EQ("", written);
}

TEST_F(MpvCoreTest, AnotherThreadsCallEndsTheProcess) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([&] { m_core.SetVolume(5); }).join(), "CMpvCore::SetVolume called on a thread");
  EXPECT_DEATH(std::thread([&] { m_core.Drain(); }).join(), "CMpvCore::Drain called on a thread");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
