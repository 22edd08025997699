// Fresh identities for the kernel's entity cores.
#pragma once

#include "platform/win32/types.h"

// A new random GUID (version 4 layout) from the system's random source;
// E_FAIL when that source cannot be read, with *out unchanged.
HRESULT NewGuid(GUID* out);
