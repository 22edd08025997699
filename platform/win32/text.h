// Text at byte boundaries and locale-independent character tests.
//
// Interfaces use wchar_t (32-bit here). Text crosses a byte boundary (wire,
// files, paths) only through the functions below. UTF-16 decoding joins
// surrogate pairs and keeps a lone surrogate as its own value, so every UTF-16
// text round-trips. Lengths counted in UTF-16 units are taken after encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// wchar_t <-> UTF-16 units. A character above U+10FFFF cannot be encoded and
// becomes U+FFFD.
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view units);
// Number of UTF-16 units `text` encodes to.
size_t Utf16Length(std::wstring_view text);

// wchar_t <-> UTF-16LE bytes. An odd trailing byte is ignored.
std::string WideToUtf16LE(std::wstring_view text);
std::wstring Utf16LEToWide(const void* bytes, size_t byteCount);

// wchar_t <-> UTF-8 (paths, host names, 8-bit protocol text). A lone
// surrogate is written as its three-byte form. Decoding is strict UTF-8
// (ReadUtf8Char): a byte that starts no well-formed sequence decodes to
// U+FFFD, and so does an encoded surrogate (one U+FFFD for its three bytes);
// lone surrogates round-trip through UTF-16, not through UTF-8.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view bytes);

// The first character of `bytes` (not empty) read as strict UTF-8, the one
// decoder of the tree: `ok` with the code point and its length for a
// well-formed sequence; else not `ok`, with `size` the bytes that make the
// fault: 1 for a byte that cannot start a sequence here (a stray
// continuation byte, a byte never used in UTF-8, a cut sequence, an
// overlong form, a value above U+10FFFF), 3 for an encoded surrogate
// (U+D800-DFFF).
struct Utf8Char {
  char32_t value;
  size_t size;
  bool ok;
};
Utf8Char ReadUtf8Char(std::string_view bytes);

// Case folding of the letters A-Z only; every other character is unchanged.
constexpr wchar_t FoldAZ(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }
constexpr char FoldAZ(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr wchar_t UpperAZ(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }
// <0, 0, >0 like wcscmp, comparing folded characters as unsigned values.
int CompareFoldAZ(std::wstring_view a, std::wstring_view b);
bool EqualsFoldAZ(std::wstring_view a, std::wstring_view b);
bool EqualsFoldAZ(std::string_view a, std::string_view b);

// Locale-independent character classes. Whitespace is space, tab, line feed,
// vertical tab, form feed and carriage return.
constexpr bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
constexpr bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
constexpr bool IsAlpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
constexpr bool IsAlnum(wchar_t c) { return IsDigit(c) || IsAlpha(c); }

// `text` without leading and trailing whitespace.
std::wstring_view Trim(std::wstring_view text);

}  // namespace platform
