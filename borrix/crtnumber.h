// The C runtime's text-to-integer conversion as the update code relies on
// it: leading white space, an optional sign, then decimal digits up to the
// first other character; 0 when there are none; a value beyond the int32
// range gives the nearest end of the range.
#pragma once

#include <cstdint>
#include <string_view>

int32_t CrtToInt(std::wstring_view text);
