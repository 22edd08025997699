// The process-wide request numbering of the transport: the first request of
// the process gets 1. Every connection and client of the module shares it.
#pragma once

#include <cstdint>

uint32_t NextMessageSequence();
