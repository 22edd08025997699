// The server sessions of the station and channel cores: made and bound on
// first use (CStationCore::GetSession / CChannelCore::GetSession), asked
// for readiness and for their stored handshake answer, and whether the
// channel server sees this node behind NAT.
#pragma once

#include "stravon/core/net/entitycore.h"
#include "stravon/core/session/serversession.h"

// True without a core, without a session, without a stored channel
// handshake answer or when it failed; otherwise true unless the address the
// server observed is one of this machine's (127.x.x.x included). Reads the
// session under the kernel lock.
bool IsBehindNat(CChannelCore* core);
