/*
 * Pins the number rules that version checks rest on. CompareVersion orders dotted versions part by
 * part as numbers, and CrtToInt reads the leading integer of a text, stopping at the ends of the
 * int32 range. Both are checked through tables of inputs and results, and CompareVersion also
 * against very long texts.
 */
#include "borrix/versioncompare.h"

#include <gtest/gtest.h>

#include "borrix/crtnumber.h"

namespace {

// Reduces a result to -1, 0 or 1, so the table fixes the order and not the size of the difference.
int Sign(int32_t v) { return (v > 0) - (v < 0); }

TEST(CompareVersion, Table) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  } cases[] = {
      {L"3.0.0.0928", L"3.0.0.0927", 1},
      {L"3.0.0", L"3.0.0.1", -1},
      {L"", L"", 0},
      {L"2", L"1.9", 1},  // part by part, whatever the number of parts
      {L"1.1", L"1.0.5", 1},
      {L"1.0.5", L"1.1", -1},
      {L"1.0.0.0.1", L"1.0.0.1", -1},
      {L"2.0.0.0", L"2.1", -1},
      {L"1.0", L"1.0.0", 0},  // missing parts count 0
      {L"1", L"1.0.0.0", 0},
      {L"1.0.0.1", L"1", 1},
      {L"1.0.1", L"1.0", 1},
      {L"1.10", L"1.9", 1},
      {L"1.9", L"1.10", -1},
      {L"1.0", L"1.0", 0},
      {L"01.002", L"1.2", 0},
      {L"1.1", L"1.0", 1},
      {L"", L"1", -1},
      {L"1", L"", 1},
      {L"", L"0.1", -1},
      {L"1.", L"1.0", 0},  // an empty last segment counts 0
      {L"x.y", L"0.0", 0},
      {L" 2.1", L"1.1", 1},
      {L"-1.0", L"0.0", -1},
      {L"2147483648.0", L"2147483647.0", 0},  // both at the end of the range
      {L"2147483647.0", L"-2147483648.0", 1},  // a difference beyond int32 keeps its sign
      {L"-2147483648", L"2147483647", -1},
      {L"1..2", L"1.0.1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sign, Sign(CompareVersion(c.a, c.b))) << "\"" << c.a << "\" vs \"" << c.b << "\"";
    // Equal pairs are also compared the other way round, where padding with missing parts falls on
    // the other argument.
    if (c.sign == 0) {
      EXPECT_EQ(0, Sign(CompareVersion(c.b, c.a))) << c.b << " vs " << c.a;
    }
  }
}

TEST(CompareVersion, EndsOnLongHostileTexts) {
  // These are only empty parts, each counting 0, so one more dot changes nothing while a final 1
  // makes the longer text greater.
  std::wstring dots(100000, L'.');
  EXPECT_EQ(0, CompareVersion(dots, dots));
  EXPECT_EQ(0, CompareVersion(dots, dots + L"."));  // only zero parts
  EXPECT_LT(CompareVersion(dots, dots + L"1"), 0);
  EXPECT_GT(CompareVersion(L"1", dots), 0);
  EXPECT_GT(CompareVersion(std::wstring(50000, L'9'), L"1"), 0);
}

TEST(CrtToInt, Table) {
  // A sign must touch its digits, so "- 3" gives 0. The lowest value is written as -2147483647 - 1
  // because 2147483648 doesn't fit an int literal.
  struct Case {
    const wchar_t* text;
    int32_t value;
  } cases[] = {
      {L"", 0},          {L"0", 0},          {L"7", 7},
      {L"12abc", 12},    {L"  \t42", 42},    {L"+3", 3},
      {L"-3", -3},       {L"- 3", 0},        {L"abc", 0},
      {L"0928", 928},    {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1},
      {L"1.5", 1},       {L"\u0663", 0},  // only ASCII digits count
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, CrtToInt(c.text)) << c.text;
}

}  // namespace
