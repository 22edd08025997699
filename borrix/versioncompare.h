// Comparison of dotted version texts such as "3.0.1.12".
#pragma once

#include <cstdint>
#include <string_view>

// Positive when `a` is newer than `b`, 0 when equal, negative when older.
// Segment by segment from the left, each compared by its number; a text that
// runs out of dots first counts as older whatever its number ("2" is older
// than "1.9"); when neither has a dot left the last numbers decide.
int32_t CompareVersion(std::wstring_view a, std::wstring_view b);
