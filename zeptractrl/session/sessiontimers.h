// The process-wide table of the sessions' poll timers: thread-timer id to
// session. A timer message whose id is not in the table (its session closed
// meanwhile) is ignored.
#pragma once

#include <cstdint>

class CKernelSession;

// Starts a thread timer of `period` ms on the calling thread for `session`;
// its id, 0 when no timer could be made.
uintptr_t StartSessionTimer(CKernelSession* session, uint32_t period);
// Kills the timer and forgets its entry.
void StopSessionTimer(uintptr_t id);
// The session of a timer id, or null.
CKernelSession* FindSessionOfTimer(uintptr_t id);
// The timer procedure's work: polls the timer's session when there is one.
void RunSessionTimer(uintptr_t id);
