// Whether a party whose listing ran out is asked its status before its
// period.
//
// A main session that comes back empty has fetched all the party's last
// status listed (a live party has added to it since). Waiting a whole
// status period (12 s for a peer, 15 s for a server) for the next listing
// let a play point that follows the live edge by about that much reach the
// end of the old listing: the stream ran dry and left out what lay within
// the buffer target ahead of it. Asking again at every empty session, on
// the other hand, has every node of a swarm take the newest packages from
// the source the moment it has them, and the viewers stop relaying. So the
// party is asked again once half its period has passed since its last
// status.
#pragma once

#include <cstdint>

// `sinceStatusMs`: the time since the party's last status; `periodMs`: its
// status period (0xFFFFFFFF: off, never asked early).
bool AskStatusAfterListingRanOut(uint32_t sinceStatusMs, uint32_t periodMs);
