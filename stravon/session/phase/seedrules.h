// The two communication rules the seed-obtaining part asks, as plain yes/no
// answers (a rule that cannot be asked answers no).
#pragma once

#include "stravon/core/comm/icommunicationowner.h"

// ForwardToCommunicationManager: whether the communication manager wants
// more peers (false when it cannot be asked).
bool ManagerWantsMorePeers(ICommunicationOwner* owner);
// ShouldGetSeedFromServer: whether the buffer is low enough to ask the
// server (false when it cannot tell).
bool BufferWantsServerSeeds(ICommunicationOwner* owner);
