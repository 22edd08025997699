/*
 * Checks the texts built for the dialogs, from single values to whole row lists. The expected
 * results depend on the process environment: LC_ALL for the default language and TZ for program
 * times. The tests do not put these variables back, so a test that relies on one sets it first.
 */
#include "zeptractrl/dialogs/dialogrows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The C library may keep the zone it read earlier, so tzset has to follow the change of TZ.
void SetTimeZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// Covers both ends of the table: 10 is the last category and 11 is already "Unknown". " 9 pts"
// reads as 9, and 99999999999 is held at INT32_MAX, which is out of range too.
TEST(DialogRowsTest, ContentCategories) {
  struct Case {
    const wchar_t* content;
    const wchar_t* text;
  } cases[] = {
      {L"0", L"Unknown"},     {L"1", L"Entertainment"}, {L"2", L"Game"},    {L"3", L"TV"},
      {L"4", L"Camera"},      {L"5", L"Movie"},         {L"6", L"Education"}, {L"7", L"Life"},
      {L"8", L"Music"},       {L"9", L"Sports"},        {L"10", L"Cartoon"}, {L"11", L"Unknown"},
      {L"-1", L"Unknown"},    {L"abc", L"Unknown"},     {L"", L"Unknown"},  {L" 9 pts", L"Sports"},
      {L"99999999999", L"Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, ContentCategoryText(c.content)) << '"' << c.content << '"';
}

// LC_ALL changes halfway through, so the second empty text passes only if the default locale is
// looked up on each call rather than remembered.
TEST(DialogRowsTest, LanguageByHexLocaleIdOrTheSystemDefault) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(L"Chinese (Simplified, PRC)", LanguageText(L"804"));
  EXPECT_EQ(L"English (United States)", LanguageText(L"0x409"));
  EXPECT_EQ(L"German (Germany)", LanguageText(L""));
  EXPECT_EQ(L"", LanguageText(L"zz"));     // locale 0
  EXPECT_EQ(L"", LanguageText(L"abcde"));  // no such locale
  setenv("LC_ALL", "ja_JP", 1);
  EXPECT_EQ(L"Japanese (Japan)", LanguageText(L""));
}

TEST(DialogRowsTest, AttributeRowsInOrder) {
  setenv("LC_ALL", "en_US", 1);
  ChannelAttributeTexts c;
  c.id = L"CH7";
  c.name = L"News";
  c.provider = L"Prov";
  c.language = L"804";
  c.content = L"3";
  c.description = L"All the news";
  c.clientCount = 42;
  c.isp = L"NetCo";
  const NameValueList rows = BuildAttributeRows(c);
  const NameValueList expected = {
      {L"Channel ID", L"CH7"},  {L"Channel Name", L"News"},  {L"Provider", L"Prov"},
      {L"Language", L"Chinese (Simplified, PRC)"},           {L"Content", L"TV"},
      {L"Description", L"All the news"},                     {L"Client Count", L"42"},
      {L"ISP", L"NetCo"},
  };
  EXPECT_EQ(expected, rows);
}

// Only the client count is set. The empty language and content still give visible text, since one
// falls back to the system locale and the other to category 0.
TEST(DialogRowsTest, MissingAttributesShowEmptyValues) {
  setenv("LC_ALL", "fr_FR", 1);
  ChannelAttributeTexts c;
  c.clientCount = 0x80000000u;  // shown as "%d" shows it
  const NameValueList rows = BuildAttributeRows(c);
  ASSERT_EQ(8u, rows.size());
  EXPECT_EQ(L"", rows[0].second);
  EXPECT_EQ(L"", rows[2].second);
  EXPECT_EQ(L"French (France)", rows[3].second);  // the system default
  EXPECT_EQ(L"Unknown", rows[4].second);
  EXPECT_EQ(L"-2147483648", rows[6].second);
  EXPECT_EQ(L"", rows[7].second);
}

TEST(DialogRowsTest, ProgramStartIsShownOnceShifted) {
  // Starts are local-clock seconds already: a program at 12:00 UTC is held
  // as 20:00 in a zone 8 hours east, and shown as 20:00 there, not 04:00
  // the next day.
  const int64_t noonUtc = 1700049600;  // 2023-11-15 12:00:00 UTC
  SetTimeZone("UTC0");
  EXPECT_EQ(L" 2023-11-15 12:00", FormatProgramStart(noonUtc, false));
  EXPECT_EQ(L">2023-11-15 12:00", FormatProgramStart(noonUtc, true));
  // The sign in a POSIX TZ value is reversed: "CST-8" is eight hours east of UTC.
  SetTimeZone("CST-8");
  // Adding 8 * 3600 = 28800 seconds turns 12:00 into 20:00, the form in which the start is held.
  // Applying the zone again would add another eight hours.
  EXPECT_EQ(L" 2023-11-15 20:00", FormatProgramStart(noonUtc + 8 * 3600, false));
  // The zone is still eight hours east here, so a second shift would show 08:00. It also shows
  // that a start of 0 is formatted like any other time.
  EXPECT_EQ(L">1970-01-01 00:00", FormatProgramStart(0, true));
}

// These seconds lie hundreds of billions of years from 1970, more than the int year of std::tm can
// hold, so the conversion fails and only the mark is left.
TEST(DialogRowsTest, ProgramStartThatCannotBeShownKeepsTheMark) {
  SetTimeZone("UTC0");
  EXPECT_EQ(L">", FormatProgramStart(INT64_MAX, true));
  EXPECT_EQ(L" ", FormatProgramStart(INT64_MIN, false));
}

}  // namespace
