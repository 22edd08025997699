// How the texts of the parameter file are read into tuning values. A text
// that does not read leaves the value as it was (the caller's choice).
#pragma once

#include <cstdint>
#include <string_view>

// The whole text is a decimal integer with an optional sign, no white space,
// within the int32 range.
bool ParseKernInt32(std::wstring_view text, int32_t* out);

// "true" or "false" in any letter case.
bool ParseKernFlag(std::wstring_view text, bool* out);

// A dotted IPv4 address in host order; 0xFFFFFFFF when the text is not one.
uint32_t ParseKernAddress(const wchar_t* text);
