// Places for peers that connect to this node, and which of them gives way
// when a newcomer finds them full.
//
// Incoming connections may hold at most IncomingPeerCapability() places; the
// rest of TotalPeerCapability stays for the connections this node opens to
// fetch. While there is room every peer is taken, however many share its
// address (viewers behind one NAT). When the places are full a newcomer is
// not refused: an incoming connection gives way to it, chosen by
// ChooseIncomingToEvict over a snapshot of the incoming connections:
//   1. Protected, never chosen: a connection that was useful lately: its
//      peer delivered samples to this node less than kUsefulSpanMs ago, or
//      it has been answered kUsefulRequests requests or more and the last
//      less than kUsefulSpanMs ago. (Being fetched over protects nothing by
//      itself: a peer that takes the fetch's requests and never answers
//      would hold its place until the request time-out.) Usefulness
//      protects at most half the places per address (the longest held
//      first), so one host that keeps asking cannot hold every place.
//   2. Of the rest, the most represented group: the /24 holding the most
//      incoming connections, then the address holding the most.
//   3. In that group the one that has given least: one that never
//      delivered samples before one that did, then the fewest requests
//      answered to it.
//   4. Ties: the one accepted longest ago, then the first in the snapshot.
// A peer that stays silent is thus the first to go, but only when a
// newcomer needs its place; a quiet spare connection stays otherwise. A
// newcomer has no grace of its own: it is the youngest of those that gave
// nothing, so it goes last among them, and its first answered request puts
// it after every silent one. (A grace would let a host that reconnects
// quickly keep every place within it and turn honest newcomers away.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How long a peer counts as useful after it served this node or was answered.
constexpr uint32_t kUsefulSpanMs = 30000;
// Requests answered to a peer before it counts as useful.
constexpr uint32_t kUsefulRequests = 2;

// One incoming connection as the eviction sees it. Spans are ms up to now;
// 0xFFFFFFFF when the event never happened.
struct IncomingPlace {
  uint32_t address = 0;  // IPv4, host order
  uint32_t sinceAccepted = 0;
  uint32_t answered = 0;  // requests answered to the peer
  uint32_t sinceAnswered = 0xFFFFFFFFu;
  uint32_t sinceServed = 0xFFFFFFFFu;  // since its peer last delivered samples here
};

// How many places incoming connections may hold: TotalPeerCapability less
// the share kept for outgoing fetches (MinPeerCapability_Usable, at most
// half the total).
uint32_t IncomingPeerCapability();

// The index in `places` of the connection that gives way to a newcomer, or
// -1 when every one is protected; `capacity` is the number of incoming
// places (IncomingPeerCapability()).
int ChooseIncomingToEvict(const std::vector<IncomingPlace>& places, uint32_t capacity);
