// The kernel module's counted Initialize and Terminate.
//
// The first Initialize of the process starts the factory module; later ones
// only count. A failed first Initialize takes its count back, so a later
// call tries again. The last Terminate stops the factory module; a
// Terminate without a matching Initialize changes nothing. The two run one
// at a time, so a second Initialize returns only once the first has
// finished starting.
#pragma once

#include "platform/win32/types.h"

// S_OK for the first user, S_FALSE for later ones, or the first user's
// failure (the count is then unchanged).
HRESULT KernelInitialize();
// S_FALSE while users remain (or when there was none), S_OK after the last.
HRESULT KernelTerminate();
// The number of users now.
LONG KernelUseCount();
