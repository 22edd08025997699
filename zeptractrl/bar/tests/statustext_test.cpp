#include "zeptractrl/bar/statustext.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusTextTest, TextForEachSessionState) {
  struct Case {
    int32_t state;
    const wchar_t* name;
    const wchar_t* title;
    int32_t progress;
    const wchar_t* text;
  } cases[] = {
      {0, L"News", L"Noon", 37, L"Stopped"},
      {1, L"News", L"Noon", 37, L"News Noon - Stopped"},
      {2, L"News", L"Noon", 0, L"News Noon - Connecting ..."},
      {3, L"News", L"Noon", 12, L"News Noon - Buffering (12%)"},
      {4, L"News", L"Noon", 37, L"News Noon - Playing (37%)"},
      {4, L"News", L"", 37, L"News  - Playing (37%)"},
      {4, L"", L"", 100, L"  - Playing (100%)"},
      {5, L"News", L"Noon", 37, L"News Noon - Stopping ...."},
      {-3, L"News", L"Noon", 37, L"Stopped"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, BuildStatusText(c.state, c.name, c.title, c.progress)) << "state " << c.state;
}

TEST(StatusTextTest, PlayerErrorReasonIsOneBoundedLine) {
  const std::wstring longest(120, L'x');
  const struct {
    std::wstring description;
    std::wstring reason;
  } cases[] = {
      {L"", L"Cannot play the stream"},
      {L" \t\r\n ", L"Cannot play the stream"},
      {L"Failed to open", L"Failed to open"},
      {L"  no\nvideo\x85" L"codec  ", L"no video codec"},
      {longest + L"yz", longest},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reason, PlayerErrorReason(c.description)) << c.description.size();
  EXPECT_EQ(L"News Noon - Cannot play", BuildPlayerErrorText(L"News", L"Noon", L"Cannot play"));
}

}  // namespace
