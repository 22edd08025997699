/*
 * Checks the parsers that turn the text of a parameter value into a number, a flag or an IPv4
 * address. The number and flag parsers report success separately and must leave the caller's
 * variable alone on failure. The address parser has no such result and signals bad text through
 * its return value.
 */
#include "stravon/core/kernvaluesyntax.h"

#include <gtest/gtest.h>

namespace {

TEST(KernValueSyntax, Int32) {
  const struct {
    const wchar_t* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {L"5", true, 5},
      {L"-1", true, -1},
      {L"+12", true, 12},
      {L"0", true, 0},
      {L"007", true, 7},
      {L"2147483647", true, 2147483647},
      {L"-2147483648", true, INT32_MIN},
      {L"2147483648", false, 0},
      {L"-2147483649", false, 0},
      {L"99999999999999999999999999", false, 0},
      {L"", false, 0},
      {L"-", false, 0},
      {L"+", false, 0},
      {L" 5", false, 0},
      {L"5 ", false, 0},
      {L"5ms", false, 0},
      {L"0x10", false, 0},
      {L"1e3", false, 0},
      {L"--1", false, 0},
      {L"\x0665", false, 0},  // a digit of another script
  };
  for (const auto& c : cases) {
    // Starts from a value that no case expects, so a parser that writes on failure is caught even
    // where the table says 0.
    int32_t v = 4242;
    EXPECT_EQ(c.ok, ParseKernInt32(c.text, &v)) << c.text;
    EXPECT_EQ(c.ok ? c.value : 4242, v) << c.text;
  }
}

TEST(KernValueSyntax, Flag) {
  const struct {
    const wchar_t* text;
    bool ok;
    bool value;
  } cases[] = {
      {L"true", true, true},   {L"TRUE", true, true},   {L"tRuE", true, true}, {L"false", true, false},
      {L"FaLsE", true, false}, {L"1", false, false},    {L"0", false, false},  {L"yes", false, false},
      {L"", false, false},     {L" true", false, false}, {L"true ", false, false}, {L"truex", false, false},
  };
  for (const auto& c : cases) {
    // Two opposite starting values are needed: with one, a refused text that wrote the same value
    // would go unnoticed.
    bool v = true;
    bool w = false;
    EXPECT_EQ(c.ok, ParseKernFlag(c.text, &v)) << c.text;
    EXPECT_EQ(c.ok, ParseKernFlag(c.text, &w)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, v) << c.text;
      EXPECT_EQ(c.value, w) << c.text;
    } else {
      EXPECT_TRUE(v) << c.text;
      EXPECT_FALSE(w) << c.text;
    }
  }
}

TEST(KernValueSyntax, Address) {
  EXPECT_EQ(0xC0A8000Au, ParseKernAddress(L"192.168.0.10"));
  EXPECT_EQ(0x0A000001u, ParseKernAddress(L"10.0.0.1"));
  EXPECT_EQ(0u, ParseKernAddress(L"0.0.0.0"));
  // The broadcast address yields the same value as unreadable text, so a caller cannot tell the
  // two apart.
  EXPECT_EQ(0xFFFFFFFFu, ParseKernAddress(L"255.255.255.255"));
  EXPECT_EQ(0xFFFFFFFFu, ParseKernAddress(L"host.example"));
  EXPECT_EQ(0xFFFFFFFFu, ParseKernAddress(L"1.2.3.400"));
  EXPECT_EQ(0xFFFFFFFFu, ParseKernAddress(L""));
  EXPECT_EQ(0xFFFFFFFFu, ParseKernAddress(nullptr));
}

}  // namespace
