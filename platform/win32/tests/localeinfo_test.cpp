#include "platform/win32/localeinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring Language(LCID id) {
  wchar_t buffer[256];
  return GetLocaleInfoW(id, LOCALE_SLANGUAGE, buffer, 256) > 0 ? std::wstring(buffer) : std::wstring(L"<none>");
}

TEST(LocaleInfoTest, LanguageNamesByLocaleId) {
  struct Case {
    LCID id;
    const wchar_t* name;
  } cases[] = {
      {0x804, L"Chinese (Simplified, PRC)"}, {0x409, L"English (United States)"}, {0x404, L"Chinese (Traditional, Taiwan)"},
      {0x407, L"German (Germany)"},          {0, L"<none>"},                      {0x7777, L"<none>"},
      {0x10804, L"<none>"},                  {0xFFFFFFFF, L"<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, Language(c.id)) << std::hex << c.id;
}

TEST(LocaleInfoTest, SizeQueryAndShortBuffer) {
  const int needed = GetLocaleInfoW(0x409, LOCALE_SLANGUAGE, nullptr, 0);
  EXPECT_EQ(24, needed);
  wchar_t small[8];
  EXPECT_EQ(0, GetLocaleInfoW(0x409, LOCALE_SLANGUAGE, small, 8));
  EXPECT_EQ(0, GetLocaleInfoW(0x409, 0x1234, small, 8));
  EXPECT_EQ(0, GetLocaleInfoW(0x409, LOCALE_SLANGUAGE, nullptr, 8));
}

TEST(LocaleInfoTest, SystemDefaultFollowsTheEnvironment) {
  setenv("LC_ALL", "de_AT.UTF-8", 1);
  EXPECT_EQ(3079u, GetSystemDefaultLCID());
  EXPECT_EQ(L"German (Austria)", Language(LOCALE_SYSTEM_DEFAULT));
  setenv("LC_ALL", "", 1);
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(2052u, GetSystemDefaultLCID());
  setenv("LANG", "C", 1);
  EXPECT_EQ(1033u, GetSystemDefaultLCID());
  unsetenv("LANG");
  EXPECT_EQ(1033u, GetSystemDefaultLCID());
}

}  // namespace
