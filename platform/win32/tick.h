// The process tick: one uint32 millisecond clock, GetTickCount-shaped.
//
// It runs from CLOCK_MONOTONIC plus an offset chosen so that the first value a
// process reads is far from 0 (code treats a stored 0 as "long ago"). It wraps
// at 2^32 like the Windows tick; elapsed time is always measured as
// (uint32_t)(now - start). timeGetTime is the same clock.
//
// Tests can move the clock forward, set it to any value (to cross the wrap)
// and freeze it, so nothing under test has to sleep for a real interval.
#pragma once

#include "platform/win32/types.h"

DWORD GetTickCount();
DWORD timeGetTime();

// True when `span` milliseconds have passed since `start`. Either value
// 0xFFFFFFFF means "never" (unset start, switched-off span). Wrap-safe.
bool IsTimeElapsed(DWORD start, DWORD span);

// The same test in pure form, for callers that already hold `now`.
constexpr bool IsTimeElapsedAt(DWORD now, DWORD start, DWORD span) {
  return start != 0xFFFFFFFFu && span != 0xFFFFFFFFu && static_cast<DWORD>(now - start) >= span;
}

namespace platform {
namespace testclock {

// Makes GetTickCount return `value` now; it keeps running (or stays frozen).
void SetTick(DWORD value);
// Moves the clock forward by `ms` and wakes every waiter of WaitTickChange.
void Advance(DWORD ms);
// Stops the real clock from moving the value; only Advance/SetTick move it.
void Freeze();
// Lets the real clock move the value again (from where it stands).
void Thaw();
bool IsFrozen();
// Back to the real clock as the process started it: not frozen, the value
// as if no test had moved it.
void Restore();

// Restores the clock when it goes: a test that moves the clock holds one,
// so the tests after it (in the same process) read the real clock again.
class Scope {
 public:
  Scope() = default;
  ~Scope() { Restore(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace testclock

// A counter that changes whenever a test moves the clock. A component that
// waits for a span of ticks waits on this as well as on its own condition,
// so a test can advance the clock and have the waiter re-check at once.
uint64_t TickGeneration();
// Waits until the tick generation differs from `seen` or `realMs` real
// milliseconds pass; returns the current generation.
uint64_t WaitTickChange(uint64_t seen, DWORD realMs);

}  // namespace platform
