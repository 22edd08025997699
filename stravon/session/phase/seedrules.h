// The two communication rules the seed-obtaining part asks, behind a header
// of their own (the rules' header and the heartbeat records each name
// their own service-type enum and cannot meet in one file).
#pragma once

#include "stravon/core/comm/icommunicationowner.h"

// ForwardToCommunicationManager: whether the communication manager wants
// more peers (false when it cannot be asked).
bool ManagerWantsMorePeers(ICommunicationOwner* owner);
// ShouldGetSeedFromServer: whether the buffer is low enough to ask the
// server (false when it cannot tell).
bool BufferWantsServerSeeds(ICommunicationOwner* owner);
