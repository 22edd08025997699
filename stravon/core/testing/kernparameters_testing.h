// Test support for the tuning values: back to the built-in defaults, and
// single values set by key (tests that must not wait the real spans).
#pragma once

#include <cstdint>
#include <string_view>

// Puts every value of the module-wide block back to its built-in default.
void ResetKernParametersForTest();

// Sets one value of the module-wide block by its full key, as the tables name
// it ("RequestTimeout_LongTime", "adv_params.PlayChannelAdv_Delay_Playing",
// "debug_params.DenyOrOnlyFilterIp", "FilterIp[2]"): an int32 takes `value`,
// a flag takes value != 0, an address takes the low 32 bits. False for an
// unknown key or an int32 value out of range.
bool SetKernParameterForTest(std::string_view key, int64_t value);
