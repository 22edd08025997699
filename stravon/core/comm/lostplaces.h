// Which /24s lately lost an incoming place: a connection of theirs that held
// a place was closed (by its peer, or for a fault; not when this node trims
// its own spare connections) or gave way to a newcomer. Churning is
// cheap for a host that reconnects at once; remembering the loss for a
// while lets the eviction (incomingplaces.h) make the churner pay for it.
//
// The keys come from strangers (any address may connect), so the memory is
// bounded: at most kMostLostGroups /24s, each forgotten kLostPlaceSpanMs
// after its last loss, the oldest loss forgotten first when it is full.
// Bound: kMostLostGroups entries of one map node each (address and tick,
// under 64 bytes with the node), under 64 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

// How long a /24 counts as having lost a place.
constexpr uint32_t kLostPlaceSpanMs = 60000;
// The most /24s remembered at once.
constexpr size_t kMostLostGroups = 1024;

class LostPlaces {
 public:
  // A connection from `address` lost its place at `now`.
  void Note(uint32_t address, uint32_t now);
  // Ms since `address`'s /24 last lost a place, 0xFFFFFFFF when not within
  // kLostPlaceSpanMs.
  uint32_t Since(uint32_t address, uint32_t now) const;
  // Forgets every loss older than kLostPlaceSpanMs; called often enough
  // (every manager tick) that a tick never wraps around a stored one.
  void Expire(uint32_t now);
  size_t Size() const { return m_lost.size(); }

 private:
  std::map<uint32_t, uint32_t> m_lost;  // /24 -> tick of its last loss
};
