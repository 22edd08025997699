/*
 * Checks which link texts IsOpenableLink accepts and what OpenLinkInBrowser then passes on. Some
 * tests put a lambda in place of the shell call with SetShellOpenFunction and look at its
 * arguments; the others leave the hook unset and read from FakeWebOpener what was started. The
 * lambdas that record refer to variables of their test, so a test that sets a hook clears it with
 * nullptr before it ends.
 */
#include "zeptractrl/bar/linkopener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/tests/fakewebopener.h"
#include "platform/shell/tests/invisiblemarks.h"

namespace {

TEST(LinkOpenerTest, OnlyPlainWebLinksAreOpenable) {
  const struct {
    const wchar_t* url;
    bool ok;
  } cases[] = {
      {L"http://www.example.com/", true},
      {L"HTTPS://example.com/a?b=c&d=e", true},
      {L"http://", false},
      {L"ftp://example.com/", false},
      {L"file:///etc/passwd", false},
      {L"javascript:alert(1)", false},
      {L"C:\\Windows\\system32\\calc.exe", false},
      {L"http://example.com/ -new-window evil", false},
      {L"http://example.com/\"x", false},
      {L"http://example.com/\tx", false},
      {L"http://example.com/\x85", false},
      {L"", false},
      // Bidirectional controls and line or paragraph separators.
      {L"https://example.com/\x202Etxt.exe", false},
      {L"https://example.com/\x202A", false},
      {L"https://example.com/\x202B", false},
      {L"https://example.com/\x202C", false},
      {L"https://example.com/\x202D", false},
      {L"https://example.com/\x2066", false},
      {L"https://example.com/\x2067", false},
      {L"https://example.com/\x2068", false},
      {L"https://example.com/\x2069", false},
      {L"https://example.com/\x2028x", false},
      {L"https://example.com/\x2029x", false},
      {L"https://example.com/\x202Fx", false},  // narrow no-break space: blank
      {L"https://example.com/\x00E9", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ok, IsOpenableLink(c.url)) << c.url;
  // The characters are all ordinary here, so it is the length, 19 + 3000 = 3019, that gets this
  // link refused.
  EXPECT_FALSE(IsOpenableLink(L"http://example.com/" + std::wstring(3000, L'a')));
}

// A link holding an invisible mark, a blank space or a value that is not a
// character anywhere is neither openable nor handed to the shell; its
// neighbours are.
TEST(LinkOpenerTest, LinksWithInvisibleMarksAreRefused) {
  std::vector<std::wstring> handed;
  SetShellOpenFunction([&](HWND, const std::wstring&, const std::wstring& file, const std::wstring&, int) {
    handed.push_back(file);
    // ShellExecute tells success by a value above 32, so 42 stands for an opened link.
    return 42;
  });
  std::vector<std::wstring> expected;
  for (const InvisibleMarkCase& c : kInvisibleMarkCases) {
    const std::wstring one(1, static_cast<wchar_t>(c.code));
    // The mark is tried in the path and inside the host name, so a check of one part alone would
    // not pass.
    for (const std::wstring& url : {L"https://example.com/" + one + L"txt.exe", L"http://a" + one + L".example/"}) {
      EXPECT_EQ(!c.refused, IsOpenableLink(url)) << std::hex << c.code;
      EXPECT_EQ(!c.refused, OpenLinkInBrowser(nullptr, url)) << std::hex << c.code;
      if (!c.refused) expected.push_back(url);
    }
  }
  // Ordinary text in many scripts is handed on as it is.
  for (const wchar_t* url : kOrdinaryLinkTexts) {
    EXPECT_TRUE(OpenLinkInBrowser(nullptr, url)) << url;
    expected.push_back(url);
  }
  // Comparing the whole lists also catches a link that was changed, handed on twice or handed on
  // out of order.
  EXPECT_EQ(expected, handed);
  SetShellOpenFunction(nullptr);
}

TEST(LinkOpenerTest, OpensTheUrlWithTheOpenVerb) {
  struct Call {
    std::wstring verb, file, parameters;
    // Starts at a value other than the expected 1, so a hook that never ran cannot pass for one
    // that did.
    int show = -1;
    int count = 0;
  } call;
  SetShellOpenFunction([&](HWND, const std::wstring& verb, const std::wstring& file, const std::wstring& parameters,
                           int show) {
    call.verb = verb;
    call.file = file;
    call.parameters = parameters;
    call.show = show;
    ++call.count;
    return 42;
  });
  EXPECT_TRUE(OpenLinkInBrowser(nullptr, L"http://example.com/news"));
  EXPECT_EQ(L"open", call.verb);
  EXPECT_EQ(L"http://example.com/news", call.file);
  EXPECT_EQ(L"", call.parameters);
  // 1 is SW_SHOWNORMAL.
  EXPECT_EQ(1, call.show);
  EXPECT_FALSE(OpenLinkInBrowser(nullptr, L"file:///bin/sh"));
  // Still one call: the file link was refused before the hook.
  EXPECT_EQ(1, call.count);
  // 2 is not above 32, so a link that passes the check still comes back as failed.
  SetShellOpenFunction([](HWND, const std::wstring&, const std::wstring&, const std::wstring&, int) { return 2; });
  EXPECT_FALSE(OpenLinkInBrowser(nullptr, L"http://example.com/"));
  SetShellOpenFunction(nullptr);
}

// Without a hook the shell hands the URL to the desktop's opener; a link it
// refuses never starts one.
TEST(LinkOpenerTest, TheShellHandsTheUrlToTheWebOpener) {
  FakeWebOpener opener;
  ASSERT_TRUE(opener.Ready());
  // The refused link goes first, so a run started for it would show up among the runs compared
  // below.
  EXPECT_FALSE(OpenLinkInBrowser(nullptr, L"file:///bin/sh"));
  EXPECT_TRUE(OpenLinkInBrowser(nullptr, L"http://example.com/news?a=1&b=2"));
  const auto runs = opener.WaitForRuns(1);
  ASSERT_EQ(1u, runs.size());
  // The whole URL arrives as one argument, with its ? and & untouched.
  EXPECT_EQ((std::vector<std::string>{"http://example.com/news?a=1&b=2", "stdin=/dev/null"}), runs[0]);
}

TEST(LinkOpenerTest, WithoutAWebOpenerTheLinkFails) {
  FakeWebOpener none(false);
  ASSERT_TRUE(none.Ready());
  // The link has a form that the check accepts, so the false comes from the opening itself.
  EXPECT_FALSE(OpenLinkInBrowser(nullptr, L"http://example.com/"));
}

}  // namespace
