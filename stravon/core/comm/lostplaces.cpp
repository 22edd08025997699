/*
 * Maps each /24 to the tick of its last loss and turns that into an age on request. Note clears
 * out expired entries before it looks for room; Since changes nothing and filters by age itself,
 * so an entry not yet expired from the map still reads as no loss.
 */
#include "stravon/core/comm/lostplaces.h"

namespace {

uint32_t LostGroupOf(uint32_t address) { return address & 0xFFFFFF00u; }

}  // namespace

void LostPlaces::Note(uint32_t address, uint32_t now) {
  Expire(now);
  const uint32_t group = LostGroupOf(address);
  auto it = m_lost.find(group);
  if (it == m_lost.end() && m_lost.size() >= kMostLostGroups) {
    // Full: the oldest loss, the nearest to being forgotten, makes room.
    auto oldest = m_lost.begin();
    for (auto o = m_lost.begin(); o != m_lost.end(); ++o) {
      // Unsigned subtraction keeps ages right across a tick wrap: now 0x10 and a stored 0xFFFFFFF0
      // give 32 ms.
      if (static_cast<uint32_t>(now - o->second) > static_cast<uint32_t>(now - oldest->second)) oldest = o;
    }
    m_lost.erase(oldest);
  }
  m_lost[group] = now;
}

uint32_t LostPlaces::Since(uint32_t address, uint32_t now) const {
  const auto it = m_lost.find(LostGroupOf(address));
  if (it == m_lost.end()) return 0xFFFFFFFFu;
  const uint32_t since = now - it->second;
  return since < kLostPlaceSpanMs ? since : 0xFFFFFFFFu;
}

void LostPlaces::Expire(uint32_t now) {
  for (auto it = m_lost.begin(); it != m_lost.end();) {
    if (static_cast<uint32_t>(now - it->second) >= kLostPlaceSpanMs) {
      it = m_lost.erase(it);
    } else {
      ++it;
    }
  }
}
