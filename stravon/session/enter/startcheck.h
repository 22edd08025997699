// What the channel server's record (45) and status (46) must make possible
// before a play channel starts its media on them: a window the sample
// manager can keep and a sample status can describe, starting where it does
// not run past the last package id. A server that names anything else would
// leave the player waiting for packages nobody can place; entering fails
// instead, with a clear error.
#pragma once

#include <cstdint>

#include "shared/channelrecord.h"
#include "shared/isamplestream.h"

// The record's window size rounded up to whole blocks, as the sample
// manager keeps it, in *window; false when the record names no block or a
// window wider than ISampleExistence::kMaxWindowCount.
bool UsableChannelWindow(const ChannelRecord& record, uint32_t* window);

// False when a window of `window` ids from the block's first package id
// would run past package id 0xFFFFFFFF.
bool StartFitsWindow(const StreamStartBlock& block, uint32_t window);
