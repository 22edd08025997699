// Places for peers that connect to this node, and which of them gives way
// when a newcomer finds them full.
//
// Incoming connections may hold at most IncomingPeerCapability() places; the
// rest of TotalPeerCapability stays for the connections this node opens to
// fetch. While there is room every peer is taken, however many share its
// address (viewers behind one NAT). When the places are full a newcomer is
// not refused: an incoming connection gives way to it, chosen by
// ChooseIncomingToEvict over a snapshot of the incoming connections.
// Protection is earned only by what costs a peer something; asking costs
// nothing, so requests answered to a peer earn it neither protection nor
// rank:
//   1. Protected, never chosen:
//      - a peer that delivered samples to this node less than kUsefulSpanMs
//        ago (at most half the places per address, the longest held first,
//        so one host cannot hold every place however much it delivers);
//      - the seniors: the connections held longest, one per /24, at most
//        SeniorPlaces(capacity) of them. Holding a place for long costs a
//        connection for that long; a crowd that arrives at once gains one
//        senior per address group, not the places of those already here.
//      (Being fetched over protects nothing by itself: a peer that takes the
//      fetch's requests and never answers would hold its place until the
//      request time-out.)
//   2. Of the rest, a /24 that lost a place lately (a connection of it
//      closed or given way within kLostPlaceSpanMs; see lostplaces.h)
//      gives way first. A newcomer from such a /24 takes only the place of
//      another such /24: never one of a group that has kept its places
//      meanwhile, however young. Reconnecting at once thus wins a churner
//      nothing but the places of other churners; a /24 pays for a lost
//      place with a minute in which it takes none from others.
//   3. Then the most represented group: the /24 holding the most incoming
//      connections, then the address holding the most.
//   4. In that group the one that has given least: one that never
//      delivered samples before one that did, and of those that did, the
//      one whose last delivery is oldest.
//   5. Ties: the one accepted longest ago, then the first in the snapshot.
// A peer that gives nothing is thus the first to go, but only when a
// newcomer needs its place; a quiet spare connection stays otherwise. A
// newcomer has no grace of its own: it is the youngest of those that gave
// nothing, so it goes last among them. (A grace would let a host that
// reconnects quickly keep every place within it and turn honest newcomers
// away.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How long a peer counts as useful after it delivered samples to this node.
constexpr uint32_t kUsefulSpanMs = 30000;
// The most seniors (see above) among the incoming places.
constexpr uint32_t kMostSeniors = 3;

// One incoming connection as the eviction sees it. Spans are ms up to now;
// 0xFFFFFFFF when the event never happened.
struct IncomingPlace {
  uint32_t address = 0;  // IPv4, host order
  uint32_t sinceAccepted = 0;
  uint32_t answered = 0;  // requests answered to the peer: weighs nothing here
  uint32_t sinceAnswered = 0xFFFFFFFFu;
  uint32_t sinceServed = 0xFFFFFFFFu;  // since its peer last delivered samples here
  uint32_t sinceGroupLost = 0xFFFFFFFFu;  // since its /24 last lost a place
};

// How many places incoming connections may hold: TotalPeerCapability less
// the share kept for outgoing fetches (MinPeerCapability_Usable, at most
// half the total).
uint32_t IncomingPeerCapability();

// How many seniors `capacity` incoming places keep: a quarter of them, at
// most kMostSeniors (3 of the default 15).
uint32_t SeniorPlaces(uint32_t capacity);

// The index in `places` of the connection that gives way to a newcomer, or
// -1 when every one is protected (or, for a newcomer whose /24 lost a place
// `newcomerSinceGroupLost` ms ago, every other one held by a group that
// lost none); `capacity` is the number of incoming places
// (IncomingPeerCapability()).
int ChooseIncomingToEvict(const std::vector<IncomingPlace>& places, uint32_t capacity,
                          uint32_t newcomerSinceGroupLost = 0xFFFFFFFFu);
