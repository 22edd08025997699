/*
 * Checks length-counted strings: the stored length, not the first nul, decides where the text
 * ends, and a terminator still follows it. Null input gives an allocated empty string, while the
 * length and free functions accept null.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "platform/com/bstr.h"

namespace {

TEST(Bstr, CopiesTextWithItsLength) {
  BSTR s = SysAllocString(L"Hello");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, L"Hello");
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 5u * sizeof(OLECHAR));
  SysFreeString(s);
}

TEST(Bstr, NullAndEmpty) {
  BSTR s = SysAllocString(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, L"");
  EXPECT_EQ(SysStringLen(s), 0u);
  SysFreeString(s);
  SysFreeString(nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
}

TEST(Bstr, LengthMayHoldNulsAndIsTerminated) {
  const wchar_t text[] = {L'a', L'\0', L'b', L'c'};
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // Both sides carry an explicit length, since a C-string comparison would stop at the nul after
  // "a".
  EXPECT_EQ(std::wstring(s, 3), std::wstring(L"a\0b", 3));
  EXPECT_EQ(s[3], L'\0');
  SysFreeString(s);

  BSTR z = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(SysStringLen(z), 4u);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(z[i], L'\0');
  SysFreeString(z);
}

TEST(Bstr, RefusesLengthsThatCannotBeRepresented) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  // With a four-byte wchar_t, 0x40000000 characters take 2^32 bytes, one more than a 32-bit byte
  // length can hold.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x40000000u), nullptr);
}

}  // namespace
