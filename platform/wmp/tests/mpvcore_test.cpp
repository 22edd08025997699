// The player handle headless (no video or audio output, decoding all the
// same) against generated ASF served over loopback HTTP.
#include "platform/wmp/mpvcore.h"

#include <gtest/gtest.h>

#include "platform/ui/resource.h"
#include "platform/ui/ui.h"
#include "platform/ui/uitest.h"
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
  for (const Case& c : cases) {
    ASSERT_EQ(S_OK, m_core.SetVolume(c.put));
    long v = -1;
    ASSERT_EQ(S_OK, m_core.GetVolume(&v));
    EXPECT_EQ(c.read, v) << c.put;
  }
  for (bool mute : {true, false}) {
    ASSERT_EQ(S_OK, m_core.SetMute(mute));
    bool m = !mute;
    ASSERT_EQ(S_OK, m_core.GetMute(&m));
    EXPECT_EQ(mute, m);
  }
  EXPECT_EQ(S_OK, m_core.SetStretchToFit(false));
  EXPECT_EQ("downscale-big", m_core.PropertyText("video-unscaled"));
  EXPECT_EQ(S_OK, m_core.SetStretchToFit(true));
  EXPECT_EQ("no", m_core.PropertyText("video-unscaled"));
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

}  // namespace
