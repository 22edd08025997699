// One dequeue of the transport's completion port and the handling of the
// packet it brings, by operation.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

// Packets taken from the port in one wait.
constexpr uint32_t kCompletionBatch = 64;

// Waits up to `waitMs` for packets, takes up to kCompletionBatch of them at
// once and handles them in queue order. 0 after packets or a time-out;
// WIRE_NO_PORT when there is no port or it was closed (a worker loop ends
// on it).
// `handled` (optional) tells whether a packet came.
HRESULT DequeueCompletion(uint32_t waitMs, bool* handled = nullptr);
