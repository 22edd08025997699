// The process's one completion port of the transport: made by the first
// worker start, closed by the first worker stop. Readers take the handle at
// the moment they post; a port closed meanwhile refuses the post (handles
// are never reused).
#pragma once

#include <cstdint>

#include "platform/net/iocp.h"

// The current port, null when there is none.
HANDLE GetCompletionPort();
// Makes the port unless one exists: S_OK made, S_FALSE already there,
// E_FAIL when it cannot be made.
HRESULT CreateCompletionPort();
// Closes the port (waking every waiter); S_FALSE when there was none.
HRESULT CloseCompletionPort();
// Posts a packet {bytes, key, ov} to the current port; false when there is
// no port or it refused.
bool PostToCompletionPort(ULONG_PTR key, OVERLAPPED* ov, DWORD bytes = 0);
// Associates a socket with the current port under `key`.
bool AssociateWithCompletionPort(uintptr_t socket, ULONG_PTR key);
