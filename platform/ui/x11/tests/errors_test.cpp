// The X error policy on a real display: errors of another connection in the
// process are not ours, the expected ones on ours pass quietly, anything
// else is counted, logged once and fails the screen tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/screen.h"
#include "platform/win32/log.h"
#include "testing/screen/xserver.h"

// Xlib last: its macros (None, Bool) break gtest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace {

using platform::ui::screen::SetUnexpectedXErrorHook;
using platform::ui::screen::UnexpectedXErrors;

// Resource ids no client holds.
constexpr XID kNoWindow = 0x1FFFFF01, kNoPixmap = 0x1FFFFF02;

std::vector<std::pair<int, int>>* g_met = nullptr;
void Count(int request, int error) {
  if (g_met) g_met->push_back({request, error});
}

class XErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZEP_REQUIRE_SCREEN();
    ASSERT_TRUE(platform::ui::screen::OnScreen());
    m_ours = static_cast<Display*>(platform::ui::screen::NativeDisplay());
    ASSERT_NE(nullptr, m_ours);
    m_harnessHook = SetUnexpectedXErrorHook(&Count);
    m_hooked = true;
    g_met = &m_met;
    m_oldSink = platform::log::SetSinkForTests(
        [this](platform::log::Level, const std::string& source, const std::string& text) {
          if (source == "x11") m_logged.push_back(text);
        });
    m_sunk = true;
  }
  void TearDown() override {
    if (m_hooked) SetUnexpectedXErrorHook(m_harnessHook);
    g_met = nullptr;
    if (m_sunk) platform::log::SetSinkForTests(m_oldSink);
    if (m_other) XCloseDisplay(m_other);
  }

  // A shared-memory attach of a segment that does not exist: the server
  // refuses it with an error of the MIT-SHM request.
  static void RefusedAttach(Display* d) {
    XShmSegmentInfo info{};
    info.shmid = 0x7FFFFFF0;
    info.shmseg = XAllocID(d);
    XShmAttach(d, &info);
    XSync(d, False);
  }

  Display* m_ours = nullptr;
  Display* m_other = nullptr;
  platform::ui::screen::XErrorHook m_harnessHook = nullptr;
  bool m_hooked = false, m_sunk = false;
  platform::log::Sink m_oldSink;
  std::vector<std::pair<int, int>> m_met;
  std::vector<std::string> m_logged;
};

TEST_F(XErrorsTest, TheScreenTestsFailOnUnexpectedErrors) {
  EXPECT_NE(nullptr, m_harnessHook);
}

TEST_F(XErrorsTest, AnotherConnectionsErrorsAreNotOurs) {
  ASSERT_TRUE(platform::ui::screen::SharedMemoryInUse()) << "Xvfb offers MIT-SHM on this machine";
  m_other = XOpenDisplay(screentest::Server()->DisplayName().c_str());
  ASSERT_NE(nullptr, m_other);
  const int before = UnexpectedXErrors();
  // As libmpv's video output does on its own connection: a refused attach,
  // and errors of every other kind.
  RefusedAttach(m_other);
  XFreePixmap(m_other, kNoPixmap);
  XMapWindow(m_other, kNoWindow);
  XSync(m_other, False);
  EXPECT_TRUE(platform::ui::screen::SharedMemoryInUse());
  EXPECT_EQ(before, UnexpectedXErrors());
  EXPECT_TRUE(m_met.empty());
  EXPECT_TRUE(m_logged.empty());
}

TEST_F(XErrorsTest, OnOursTheExpectedPassAndTheRestAreLoggedOnce) {
  const int before = UnexpectedXErrors();
  // A window that went away meanwhile: expected.
  XMapWindow(m_ours, kNoWindow);
  XClearArea(m_ours, kNoWindow, 0, 0, 1, 1, False);
  XSync(m_ours, False);
  EXPECT_EQ(before, UnexpectedXErrors());
  EXPECT_TRUE(m_logged.empty());
  // Not expected: a pixmap that never was, twice.
  XFreePixmap(m_ours, kNoPixmap);
  XFreePixmap(m_ours, kNoPixmap);
  XSync(m_ours, False);
  EXPECT_EQ(before + 2, UnexpectedXErrors());
  ASSERT_EQ(2u, m_met.size());
  EXPECT_EQ(54, m_met[0].first);  // X_FreePixmap
  EXPECT_EQ(BadPixmap, m_met[0].second);
  // Logged once for the kind (a process that met it earlier logged it then).
  EXPECT_LE(m_logged.size(), 1u);
  for (const std::string& line : m_logged) {
    EXPECT_NE(std::string::npos, line.find("X error 4 on request 54.")) << line;
  }
}

}  // namespace
