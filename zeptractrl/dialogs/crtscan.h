// The C runtime's text-to-number readings the information dialog relies on.
#pragma once

#include <cstdint>
#include <string_view>

// As scanning "%x" into an unsigned int that starts at 0: leading white
// space, an optional sign, an optional "0x"/"0X", then hexadecimal digits up
// to the first other character. No digits leave 0. The value keeps its low
// 32 bits (a minus sign negates it modulo 2^32).
uint32_t CrtScanHex(std::wstring_view text);

// As atoi: leading white space, an optional sign, then decimal digits up to
// the first other character; 0 when there are none. A value beyond the
// int32 range gives the nearest end of the range.
int32_t CrtToInt(std::wstring_view text);
