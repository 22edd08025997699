// Code points for the link checks' tables: each character a link must not
// hold (invisible direction and format marks, characters that show nothing
// or blank space, values that are not characters) and visible neighbours,
// which pass; and ordinary text in several scripts, which passes.
#pragma once

#include <cstdint>

struct InvisibleMarkCase {
  uint32_t code;
  bool refused;
};

inline constexpr InvisibleMarkCase kInvisibleMarkCases[] = {
    // Direction marks, embeddings, overrides, isolates; zero-width and
    // other invisible format characters; line and paragraph separators.
    {0x00AC, false},  {0x00AD, true},   {0x00AE, false},  {0x00E9, false},  {0x061B, false},  {0x061C, true},
    {0x061D, false},  {0x180A, false},  {0x180E, true},   {0x1810, false},  {0x2010, false},  {0x200B, true},
    {0x200C, true},   {0x200D, true},   {0x200E, true},   {0x200F, true},   {0x2027, false},  {0x2028, true},
    {0x2029, true},   {0x202A, true},   {0x202B, true},   {0x202C, true},   {0x202D, true},   {0x202E, true},
    {0x2060, true},   {0x2064, true},   {0x2066, true},   {0x2067, true},   {0x2068, true},   {0x2069, true},
    {0x206A, true},   {0x206F, true},   {0x2070, false},  {0xFEFE, false},  {0xFEFF, true},   {0xFF00, false},
    {0xFFEF, false},  {0xFFF9, true},   {0xFFFB, true},   {0xFFFC, false},  {0xE0001, true},  {0xE0020, true},
    {0xE007F, true},  {0xE1000, false},
    // Characters the data marks default-ignorable that show nothing:
    // combining grapheme joiner, Hangul fillers, Khmer inherent vowels,
    // Mongolian variation selectors, a reserved invisible operator,
    // variation selectors, shorthand format controls, musical format
    // controls, the unassigned tag and variation selector planes.
    {0x034F, true},   {0x115F, true},   {0x1160, true},   {0x17B4, true},   {0x17B5, true},   {0x180B, true},
    {0x180C, true},   {0x180D, true},   {0x180F, true},   {0x2065, true},   {0x3164, true},   {0xFFA0, true},
    {0xFE00, true},   {0xFE0F, true},   {0xFFF0, true},   {0xFFF8, true},   {0x1BCA0, true},  {0x1BCA3, true},
    {0x1D173, true},  {0x1D17A, true},  {0xE0000, true},  {0xE0002, true},  {0xE0080, true},  {0xE0100, true},
    {0xE01EF, true},  {0xE0FFF, true},
    // Blank spaces the data marks White_Space. U+2800 BRAILLE PATTERN BLANK
    // is not one (a symbol, neither white space nor default-ignorable).
    {0x00A0, true},   {0x1680, true},   {0x2000, true},   {0x200A, true},   {0x202F, true},   {0x205F, true},
    {0x3000, true},   {0x2800, false},
    // Values that are not characters: surrogates, noncharacters, past
    // U+10FFFF; and their neighbours.
    {0xD7FF, false},  {0xD800, true},   {0xDBFF, true},   {0xDC00, true},   {0xDFFF, true},   {0xE000, false},
    {0xFDCF, false},  {0xFDD0, true},   {0xFDEF, true},   {0xFDF0, false},  {0xFFFD, false},  {0xFFFE, true},
    {0xFFFF, true},   {0x1FFFD, false}, {0x1FFFE, true},  {0x1FFFF, true},  {0x10FFFD, false},
    {0x10FFFE, true}, {0x10FFFF, true}, {0x110000, true}, {0x7FFFFFFF, true}, {0xFFFFFFFF, true},
};

// Links in ordinary text of several scripts (with their combining marks),
// which every link check lets through.
inline constexpr const wchar_t* kOrdinaryLinkTexts[] = {
    L"https://example.com/caf\u00e9/na\u0131ve",                       // Latin
    L"https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/",      // Cyrillic
    L"https://example.com/\u03b1\u03b2\u03b3",                          // Greek
    L"https://example.com/\u05e9\u05dc\u05d5\u05dd",                    // Hebrew
    L"https://example.com/\u0645\u0631\u062d\u0628\u0627",              // Arabic
    L"https://example.com/\u0928\u092e\u0938\u094d\u0924\u0947",        // Devanagari, virama
    L"https://example.com/\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35",        // Thai
    L"https://\u4f8b\u3048.jp/\u30d1\u30b9",                            // Han, Hiragana, Katakana
    L"https://example.com/\ud55c\uae00",                                // Hangul syllables
    L"https://example.com/\U0001F600/\U00020000",                       // emoji, a supplementary ideograph
};
