// Applying a parsed parameter document to a block of tuning values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"
#include "stravon/core/kernparameterblock.h"

struct IXmlElementX;

// Applies the values under the document root `root` in table order. A value
// changes only when its element exists (first child of that name, any letter
// case) and its text reads; a FilterIp place whose element is missing or not
// an address becomes 255.255.255.255, and FilterIpCount is kept within 0..8.
// When the "adv_params" or "debug_params" element is missing, stops there
// with E_FAIL, keeping what was applied; else S_OK.
HRESULT ApplyKernParameters(IXmlElementX* root, KernParameterBlock* block);

// The deciphered stage of a parameter file: removes the trailing "0"
// characters, parses the rest with `element` (an XML declaration required)
// and applies it. E_FAIL, changing nothing, when nothing remains or the text
// does not parse.
HRESULT ApplyKernParameterText(IXmlElementX* element, const uint8_t* text, size_t size, KernParameterBlock* block);
