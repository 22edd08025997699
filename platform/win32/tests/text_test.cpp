#include <gtest/gtest.h>

#include "platform/win32/text.h"

namespace {

using platform::Utf16LEToWide;
using platform::Utf16ToWide;
using platform::WideToUtf16;
using platform::WideToUtf16LE;

struct CodecCase {
  std::wstring wide;
  std::u16string utf16;
};

TEST(Utf16Codec, RoundTrips) {
  const CodecCase cases[] = {
      {L"", u""},
      {L"abc", u"abc"},
      {std::wstring{L'\x4E2D', L'\x6587'}, u"\u4E2D\u6587"},
      {std::wstring{static_cast<wchar_t>(0x1F600)}, std::u16string{0xD83D, 0xDE00}},
      {std::wstring{static_cast<wchar_t>(0x10FFFF)}, std::u16string{0xDBFF, 0xDFFF}},
      // lone surrogates stay as their own value
      {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, std::u16string{u'a', 0xD800, u'b'}},
      {std::wstring{static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800)}, std::u16string{0xDC00, 0xD800}},
      {std::wstring{static_cast<wchar_t>(0xDBFF)}, std::u16string{0xDBFF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WideToUtf16(c.wide), c.utf16);
    EXPECT_EQ(Utf16ToWide(c.utf16), c.wide);
    EXPECT_EQ(platform::Utf16Length(c.wide), c.utf16.size());
    const std::string le = WideToUtf16LE(c.wide);
    ASSERT_EQ(le.size(), c.utf16.size() * 2);
    for (size_t i = 0; i < c.utf16.size(); ++i) {
      EXPECT_EQ(static_cast<uint8_t>(le[2 * i]), c.utf16[i] & 0xFF);
      EXPECT_EQ(static_cast<uint8_t>(le[2 * i + 1]), c.utf16[i] >> 8);
    }
    EXPECT_EQ(Utf16LEToWide(le.data(), le.size()), c.wide);
  }
}

TEST(Utf16Codec, OutOfRangeCharacterAndOddByte) {
  EXPECT_EQ(WideToUtf16(std::wstring{static_cast<wchar_t>(0x110000)}), std::u16string{0xFFFD});
  const char bytes[] = {'A', 0, 'B'};
  EXPECT_EQ(Utf16LEToWide(bytes, 3), L"A");
}

TEST(Utf8Codec, RoundTripsAndReplacesBadBytes) {
  const std::wstring texts[] = {
      L"", L"/tmp/a b", std::wstring{L'\xE9', L'\x4E2D', static_cast<wchar_t>(0x1F600)},
  };
  for (const auto& t : texts) EXPECT_EQ(platform::Utf8ToWide(platform::WideToUtf8(t)), t);
  EXPECT_EQ(platform::WideToUtf8(std::wstring{L'\xE9'}), "\xC3\xA9");
  EXPECT_EQ(platform::Utf8ToWide("a\xFF" "b"), (std::wstring{L'a', 0xFFFD, L'b'}));
  EXPECT_EQ(platform::Utf8ToWide("\xC3"), std::wstring{0xFFFD});        // cut short
  EXPECT_EQ(platform::Utf8ToWide("\xC0\xAF"), (std::wstring{0xFFFD, 0xFFFD}));  // overlong
  // A lone surrogate is written in its three-byte form, which strict UTF-8
  // does not read back: one U+FFFD for the three bytes.
  EXPECT_EQ(platform::WideToUtf8(std::wstring{static_cast<wchar_t>(0xD800)}), "\xED\xA0\x80");
  EXPECT_EQ(platform::Utf8ToWide("a\xED\xA0\x80" "b"), (std::wstring{L'a', 0xFFFD, L'b'}));
}

// The one UTF-8 decoder: well-formed sequences only.
TEST(Utf8Codec, ReadsStrictUtf8Only) {
  const struct {
    std::string bytes;
    char32_t value;  // when ok
    size_t size;
    bool ok;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xED\xA0\x80", 0, 3, false},          // U+D800
      {"\xED\xBF\xBF", 0, 3, false},          // U+DFFF
      {"\xC0\xAF", 0, 1, false},               // overlong '/'
      {"\xE0\x80\xAF", 0, 1, false},          // overlong
      {"\xF0\x80\x80\xAF", 0, 1, false},      // overlong
      {"\xF4\x90\x80\x80", 0, 1, false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0, 1, false},  // five-byte form
      {"\xFF", 0, 1, false},
      {"\x80", 0, 1, false},                   // stray continuation byte
      {"\xE2\x82", 0, 1, false},               // cut short
      {"\xE2\x28\xA1", 0, 1, false},           // not a continuation byte
  };
  for (const auto& c : cases) {
    const platform::Utf8Char got = platform::ReadUtf8Char(c.bytes);
    EXPECT_EQ(c.ok, got.ok) << c.bytes;
    EXPECT_EQ(c.size, got.size) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(c.value, got.value) << c.bytes;
    }
  }
}

TEST(FoldAZ, OnlyAsciiLettersFold) {
  EXPECT_EQ(platform::FoldAZ(L'A'), L'a');
  EXPECT_EQ(platform::FoldAZ(L'Z'), L'z');
  EXPECT_EQ(platform::FoldAZ(L'@'), L'@');
  EXPECT_EQ(platform::FoldAZ(L'['), L'[');
  EXPECT_EQ(platform::FoldAZ(static_cast<wchar_t>(0xC9)), static_cast<wchar_t>(0xC9));  // É stays
  EXPECT_TRUE(platform::EqualsFoldAZ(L"Hello", L"hELLO"));
  EXPECT_FALSE(platform::EqualsFoldAZ(std::wstring{L'\xC9'}, std::wstring{L'\xE9'}));
  EXPECT_FALSE(platform::EqualsFoldAZ(L"abc", L"abcd"));
  EXPECT_LT(platform::CompareFoldAZ(L"abc", L"ABD"), 0);
  EXPECT_LT(platform::CompareFoldAZ(L"ab", L"ABC"), 0);
  EXPECT_GT(platform::CompareFoldAZ(L"b", L"A"), 0);
  EXPECT_TRUE(platform::EqualsFoldAZ(std::string_view("TeSt.DLL"), std::string_view("test.dll")));
}

TEST(CharClasses, LocaleIndependent) {
  for (wchar_t c : std::wstring(L" \t\n\v\f\r")) EXPECT_TRUE(platform::IsSpace(c));
  EXPECT_FALSE(platform::IsSpace(static_cast<wchar_t>(0xA0)));
  EXPECT_TRUE(platform::IsAlnum(L'7'));
  EXPECT_TRUE(platform::IsAlnum(L'q'));
  EXPECT_FALSE(platform::IsAlnum(L'_'));
  EXPECT_FALSE(platform::IsAlnum(static_cast<wchar_t>(0xE9)));
  EXPECT_EQ(platform::Trim(L"  a b\t\r\n"), L"a b");
  EXPECT_EQ(platform::Trim(L" \t "), L"");
}

}  // namespace
