// Which waiting pages reach the browser.
#include "zeptractrl/ctrl/waitingpage.h"

#include <gtest/gtest.h>

namespace {

TEST(WaitingPage, WebAddressesAndPagesOfTheFolderOnly) {
  const std::wstring folder = L"/opt/zeptra/";
  const std::wstring fallback = L"/opt/zeptra/zeptra.htm";
  struct Case {
    const wchar_t* value;
    std::wstring expected;
  };
  // A page below the folder falls back because "sub/other.htm" still holds a separator. ".htm" has
  // nothing before its ending, and "wait.htm." ends in a dot. A scheme or ending in capitals is
  // accepted and kept as written.
  const Case cases[] = {
      {L"", fallback},
      {L"http://example.com/wait.htm", L"http://example.com/wait.htm"},
      {L"HTTPS://example.com/", L"HTTPS://example.com/"},
      {L"wait.htm", L"/opt/zeptra/wait.htm"},
      {L"/opt/zeptra/other.htm", L"/opt/zeptra/other.htm"},
      {L"/opt/zeptra/sub/other.htm", fallback},
      {L"/opt/zeptra/../secret", fallback},
      {L"../secret.htm", fallback},
      {L"..", fallback},
      {L"/opt/zeptra/..", fallback},
      {L"/etc/passwd", fallback},
      {L"C:\\Windows\\system32\\calc.exe", fallback},
      {L"file:///etc/passwd", fallback},
      {L"javascript:alert(1)", fallback},
      {L"http://", fallback},
      {L"http://example.com/a b", fallback},
      {L"http://example.com/\"x", fallback},
      {L"cmd.exe /c calc", fallback},
      {L"Stravon.dll", fallback},
      {L"page.HTML", L"/opt/zeptra/page.HTML"},
      {L".htm", fallback},
      {L"wait.htm.", fallback},
      {L"a|b", fallback},
      {L"wait\x0001.htm", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value #" << (&c - cases));
    EXPECT_EQ(c.expected, AcceptWaitingPage(c.value, folder));
  }
  // 251 letters and the 4 of the ending make 255, the longest name taken; one more letter gives
  // 256 and the default page.
  const std::wstring longest = std::wstring(251, L'a') + L".htm";
  EXPECT_EQ(folder + longest, AcceptWaitingPage(longest, folder));
  EXPECT_EQ(fallback, AcceptWaitingPage(L"a" + longest, folder));
  EXPECT_EQ(fallback, DefaultWaitingPage(folder));
}

// Accepting twice must change nothing, so a value can be read and set again. "wait.htm" becomes a
// full path the first time, and that path has to pass through the folder check the second time.
TEST(WaitingPage, AcceptedPagesStayAsTheyAre) {
  const std::wstring folder = L"/opt/zeptra/";
  for (const wchar_t* v : {L"", L"wait.htm", L"http://example.com/x", L"../x.htm", L"/opt/zeptra/p.htm"}) {
    const std::wstring once = AcceptWaitingPage(v, folder);
    EXPECT_EQ(once, AcceptWaitingPage(once, folder));
  }
}

}  // namespace
