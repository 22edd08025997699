// One dequeue of the transport's completion port and the handling of the
// packet it brings, by operation.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

// Waits up to `waitMs` for one packet and handles it. 0 after a packet or
// a time-out; WIRE_NO_PORT when there is no port or it was closed (a worker
// loop ends on it).
// `handled` (optional) tells whether a packet came.
HRESULT DequeueCompletion(uint32_t waitMs, bool* handled = nullptr);
