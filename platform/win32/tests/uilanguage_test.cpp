#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/uilanguage.h"

namespace {

TEST(UiLanguage, LocaleNames) {
  struct Case {
    const char* name;
    LANGID id;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", 2052}, {"zh_TW", 1028},       {"zh", 2052},        {"en_US.UTF-8", 1033},
      {"en_GB", 2057},       {"EN_gb", 2057},       {"en-AU", 3081},     {"en_ZZ", 1033},
      {"de_AT@euro", 3079},  {"ja_JP.eucJP", 1041}, {"pt_BR", 1046},     {"pt_PT", 2070},
      {"fr.UTF-8", 1036},    {"C", 0},              {"POSIX", 0},        {"C.UTF-8", 0},
      {"", 0},               {"x", 0},              {"qq_QQ", 0},        {"enx_US", 0},
      {"en_USA", 1033},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::LangIdFromLocaleName(c.name), c.id) << c.name;
}

TEST(UiLanguage, EnvironmentInPosixOrder) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
  EXPECT_EQ(GetUserDefaultUILanguage(), 1033);
  setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 1041);
  setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 2052);
  setenv("LC_ALL", "", 1);  // empty counts as unset
  EXPECT_EQ(GetUserDefaultUILanguage(), 2052);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(GetUserDefaultUILanguage(), 1033);
}

}  // namespace
