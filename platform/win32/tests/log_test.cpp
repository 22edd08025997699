#include "platform/win32/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::log;

struct Line {
  Level level;
  std::string source, text;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_threshold = Threshold();
    m_old = SetSinkForTests([this](Level l, const std::string& s, const std::string& t) { m_lines.push_back({l, s, t}); });
  }
  void TearDown() override {
    SetSinkForTests(m_old);
    SetThreshold(m_threshold);
  }
  Level m_threshold = kWarning;
  Sink m_old;
  std::vector<Line> m_lines;
};

TEST_F(LogTest, WritesFromTheThresholdUp) {
  struct Case {
    Level threshold, level;
    bool written;
  } cases[] = {{kWarning, kDebug, false}, {kWarning, kInfo, false}, {kWarning, kWarning, true},
               {kWarning, kError, true},  {kDebug, kDebug, true},   {kError, kWarning, false}};
  for (const Case& c : cases) {
    m_lines.clear();
    SetThreshold(c.threshold);
    Write(c.level, "src", "text");
    EXPECT_EQ(c.written ? 1u : 0u, m_lines.size()) << c.threshold << " " << c.level;
  }
}

TEST_F(LogTest, ALineStaysOneLineAndBounded) {
  Warning("media\nplayer", "one\ntwo\r\x1b[31m red\n");
  ASSERT_EQ(1u, m_lines.size());
  EXPECT_EQ("media player", m_lines[0].source);
  EXPECT_EQ("one two  [31m red", m_lines[0].text);
  Warning("s", std::string(5000, 'x'));
  ASSERT_EQ(2u, m_lines.size());
  EXPECT_EQ(1000u, m_lines[1].text.size());
}

TEST_F(LogTest, WithoutASinkALineGoesToStandardError) {
  SetSinkForTests(nullptr);
  char path[] = "/tmp/zeplogXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(fd, 2);
  Warning("ao", "no sound");
  Write(kInfo, "ao", "below the threshold");
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  unlink(path);
  EXPECT_EQ("zeptra: warning: [ao] no sound\n", all.str());
}

}  // namespace
