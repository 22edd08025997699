// The module's hold on the transport: one connecter for the whole process,
// made (and its engine started) by the first operation that needs it, and
// the tear-down of the last Terminate.
#pragma once

#include <cstdint>

#include "shared/iconnecter.h"
#include "shared/qkptr.h"

// NumberOfProcessors x 2 + 1.
int32_t PlexorWorkerCount();

// The connecter with a reference for the caller, or null when the transport
// module is missing or makes none (a later call tries again). The call that
// makes it starts the engine; concurrent first calls make and start exactly
// one, and none of them returns before the start.
CQKPtr<IConnecter> AcquireConnecter();

// The last Terminate: entry by entry (utility first, then transport), only
// for an entry holding an object, the object is taken out of the table; the
// connecter is stopped, the object released and the module's "Terminate"
// called when it is loaded. No module is unloaded.
void PlexorShutdown();
