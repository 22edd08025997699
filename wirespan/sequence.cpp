/*
 * Numbers requests from one atomic counter shared by all threads.
 */
#include "wirespan/sequence.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_sequence{0};
}

// After 0xFFFFFFFF comes 0.
uint32_t NextMessageSequence() { return g_sequence.fetch_add(1, std::memory_order_relaxed) + 1; }
