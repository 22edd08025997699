// The one address of this process's peer entry: where its play channels
// listen for other peers and where its outgoing connections leave from.
// By default a node listens on every address and the system picks the
// source of each connection (0 below). A host that runs several nodes on
// one machine, each on its own loopback address (127.0.0.2, 127.0.0.3, ...
// all reach this machine on Linux), pins each to its own address so that
// peers tell them apart.
//
// The setting comes from the environment variable ZEP_PEER_ADDRESS (a
// dotted IPv4 address, read the first time it is asked for); a text that is
// not an address, 0.0.0.0 and 255.255.255.255 leave it unset.
//
// A node pinned to a loopback address shares the loopback network with the
// other nodes there: only its own address is "this node" (IsOwnLoopback),
// every other 127.x.x.x address is a peer like any other.
#pragma once

#include <cstdint>

// Host order; 0 when unset.
uint32_t PeerEntryAddress();

// Sets (0: unsets) the address for the rest of the process; returns the
// previous value. For hosts and tests; ZEP_PEER_ADDRESS is not read after.
uint32_t SetPeerEntryAddress(uint32_t address);

// The address from a ZEP_PEER_ADDRESS text; 0 for null, a text that is not
// a dotted IPv4 address, 0.0.0.0 and 255.255.255.255.
uint32_t ParsePeerEntryAddress(const char* text);

// Whether a 127.x.x.x address reaches this node itself: every loopback
// address when the node is not pinned to a loopback address, else only
// that one. False for every address outside 127.0.0.0/8.
bool IsOwnLoopback(uint32_t address);
