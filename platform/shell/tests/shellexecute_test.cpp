// The open verb on web addresses: the opener gets the address as its one
// argument with no shell between, reads nothing, and anything but an
// openable web address is refused before a process starts.
#include "platform/shell/shellexecute.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/shell/tests/fakewebopener.h"
#include "platform/shell/tests/invisiblemarks.h"

namespace {

using Record = std::vector<std::string>;

TEST(ShellExecuteTest, AWebAddressGoesToTheOpenerAsItsOneArgument) {
  FakeWebOpener opener;
  ASSERT_TRUE(opener.Ready());
  // Characters a shell would act on stay part of the one argument.
  const wchar_t* addresses[] = {L"http://example.com/", L"HTTPS://example.com/a?b=1&c=$(id);x|y",
                                L"https://例え.jp/路"};
  for (const wchar_t* address : addresses)
    EXPECT_GT(shell::ShellExecuteW(nullptr, L"Open", address, nullptr, nullptr, 1), 32) << address;
  EXPECT_GT(shell::ShellExecuteW(nullptr, nullptr, L"http://example.com/", L"", nullptr, 1), 32);
  const auto runs = opener.WaitForRuns(4);
  ASSERT_EQ(4u, runs.size());
  std::vector<Record> sorted(runs.begin(), runs.end());
  std::sort(sorted.begin(), sorted.end());
  const std::vector<Record> want = {
      Record{"HTTPS://example.com/a?b=1&c=$(id);x|y", "stdin=/dev/null"},
      Record{"http://example.com/", "stdin=/dev/null"},
      Record{"http://example.com/", "stdin=/dev/null"},
      Record{"https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xE8\xB7\xAF", "stdin=/dev/null"},
  };
  EXPECT_EQ(want, sorted);
}

TEST(ShellExecuteTest, AnythingButAnOpenableWebAddressIsRefused) {
  FakeWebOpener opener;
  ASSERT_TRUE(opener.Ready());
  struct Case {
    const wchar_t* verb;
    const wchar_t* file;
    const wchar_t* parameters;
  } cases[] = {
      {L"open", L"file:///etc/passwd", nullptr},
      {L"open", L"/bin/sh", nullptr},
      {L"open", L"javascript:alert(1)", nullptr},
      {L"open", L"http://", nullptr},
      {L"open", L"https://", nullptr},
      {L"open", L"http://a b", nullptr},
      {L"open", L"http://a\"b", nullptr},
      {L"open", L"http://a\nb", nullptr},
      {L"open", L"http://a\\b", nullptr},
      {L"open", L" http://a", nullptr},
      {L"open", L"-http://a", nullptr},
      {L"open", nullptr, nullptr},
      {L"open", L"http://a/", L"--new-window"},
      {L"print", L"http://a/", nullptr},
      {L"runas", L"http://a/", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::SE_ERR_NOASSOC, shell::ShellExecuteW(nullptr, c.verb, c.file, c.parameters, nullptr, 1))
        << (c.file ? c.file : L"(null)");
  const std::wstring longest = L"http://a/" + std::wstring(2048 - 9, L'x');
  EXPECT_GT(shell::ShellExecuteW(nullptr, L"open", longest.c_str(), nullptr, nullptr, 1), 32);
  const std::wstring tooLong = longest + L"x";
  EXPECT_EQ(shell::SE_ERR_NOASSOC, shell::ShellExecuteW(nullptr, L"open", tooLong.c_str(), nullptr, nullptr, 1));
  EXPECT_EQ(1u, opener.WaitForRuns(1).size());
}

// Invisible marks, blank spaces and line or paragraph separators make an
// address read otherwise than it opens, and a value that is not a character
// would reach the opener as ill-formed UTF-8: refused anywhere in it; their
// neighbours pass.
TEST(ShellExecuteTest, AddressesWithDisguisingCharactersAreRefused) {
  for (const InvisibleMarkCase& c : kInvisibleMarkCases) {
    const wchar_t mark = static_cast<wchar_t>(c.code);
    EXPECT_EQ(c.refused, shell::IsDisguisingCharacter(mark)) << std::hex << c.code;
    const std::wstring one(1, mark);
    for (const std::wstring& address :
         {L"https://a.example/" + one + L"exe.txt", L"https://a.example" + one, L"http://" + one + L"a"}) {
      EXPECT_EQ(!c.refused, shell::IsOpenableWebAddress(address.c_str())) << std::hex << c.code;
    }
  }
}

// Links in ordinary text of many scripts are not mistaken for disguised
// ones.
TEST(ShellExecuteTest, AddressesInOrdinaryTextOfManyScriptsAreOpenable) {
  for (const wchar_t* address : kOrdinaryLinkTexts) EXPECT_TRUE(shell::IsOpenableWebAddress(address)) << address;
}

// Nothing that is refused reaches the opener through the open verb (the
// neighbours' addresses pass the same check above; one plain address shows
// the opener is there).
TEST(ShellExecuteTest, TheOpenVerbRefusesInvisibleMarks) {
  FakeWebOpener opener;
  ASSERT_TRUE(opener.Ready());
  for (const InvisibleMarkCase& c : kInvisibleMarkCases) {
    if (!c.refused) continue;
    const std::wstring address = L"https://a.example/" + std::wstring(1, static_cast<wchar_t>(c.code)) + L"x";
    EXPECT_EQ(shell::SE_ERR_NOASSOC, shell::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, 1))
        << std::hex << c.code;
  }
  EXPECT_GT(shell::ShellExecuteW(nullptr, L"open", L"https://a.example/x", nullptr, nullptr, 1), 32);
  const auto runs = opener.WaitForRuns(1);
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ("https://a.example/x", runs[0].at(0));
}

TEST(ShellExecuteTest, NoOpenerOnTheSystemIsNoAssociation) {
  FakeWebOpener empty(false);
  ASSERT_TRUE(empty.Ready());
  EXPECT_EQ(shell::SE_ERR_NOASSOC, shell::ShellExecuteW(nullptr, L"open", L"http://a/", nullptr, nullptr, 1));
}

}  // namespace
