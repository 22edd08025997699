/*
 * Table-driven checks of both number readers, aimed at where reading stops and at values too large
 * for 32 bits.
 */
#include "zeptractrl/dialogs/crtscan.h"

#include <gtest/gtest.h>

namespace {

// "40g9" stops at the g and gives 0x40. "- 1" gives 0, because white space is skipped before the
// sign but not after it.
TEST(CrtScanTest, HexLikeScanningPercentX) {
  struct Case {
    const wchar_t* text;
    uint32_t value;
  } cases[] = {
      {L"804", 0x804},         {L"0x804", 0x804},  {L"0X1f", 0x1F},     {L"  409 ", 0x409}, {L"40g9", 0x40},
      {L"", 0},                {L"zz", 0},         {L"0x", 0},          {L"0xg", 0},        {L"+a", 0xA},
      {L"-1", 0xFFFFFFFFu},    {L"123456789", 0x23456789}, {L"\t\nff", 0xFF}, {L"- 1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, CrtScanHex(c.text)) << '"' << c.text << '"';
}

// The twenty-digit texts exceed even int64, so they pass only if the value is held at its limit
// inside the digit loop.
TEST(CrtScanTest, DecimalLikeAtoi) {
  struct Case {
    const wchar_t* text;
    int32_t value;
  } cases[] = {
      {L"3", 3},           {L" 10", 10},        {L"-1", -1},       {L"abc", 0},
      {L"", 0},            {L"7x", 7},          {L"+5", 5},        {L"2147483647", INT32_MAX},
      {L"2147483648", INT32_MAX}, {L"-2147483648", INT32_MIN}, {L"-99999999999999999999", INT32_MIN},
      {L"99999999999999999999", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, CrtToInt(c.text)) << '"' << c.text << '"';
}

}  // namespace
