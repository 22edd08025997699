// Comparison of dotted version texts such as "3.0.1.12".
#pragma once

#include <cstdint>
#include <string_view>

// Positive when `a` is newer than `b`, 0 when equal, negative when older.
// Part by part from the left, each compared by its number (the C runtime's
// conversion, 0 when none); a text with fewer parts counts its missing ones
// as 0, so "1.1" is newer than "1.0.5" and "2.0.0.0" older than "2.1", while
// "1.0" equals "1.0.0".
int32_t CompareVersion(std::wstring_view a, std::wstring_view b);
