#include "stravon/core/comm/incomingplaces.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "stravon/core/comm/lostplaces.h"
#include "stravon/core/comm/muldiv.h"
#include "stravon/core/kernparameterblock.h"

namespace {

bool Within(uint32_t since, uint32_t span) { return since != 0xFFFFFFFFu && since < span; }

uint32_t Subnet(uint32_t address) { return address & 0xFFFFFF00u; }

// The indexes of `places`, those held longest first (a stable order).
std::vector<size_t> LongestHeldFirst(const std::vector<IncomingPlace>& places) {
  std::vector<size_t> order(places.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return places[a].sinceAccepted > places[b].sinceAccepted; });
  return order;
}

}  // namespace

uint32_t IncomingPeerCapability() {
  const int64_t total = NonNegative(g_kernParameters.TotalPeerCapability);
  const int64_t kept = std::min(NonNegative(g_kernParameters.MinPeerCapability_Usable), total / 2);
  return static_cast<uint32_t>(std::min<int64_t>(total - kept, 0x7FFFFFFF));
}

uint32_t SeniorPlaces(uint32_t capacity) { return std::min(kMostSeniors, capacity / 4); }

int ChooseIncomingToEvict(const std::vector<IncomingPlace>& places, uint32_t capacity,
                          uint32_t newcomerSinceGroupLost) {
  const size_t n = places.size();
  std::map<uint32_t, size_t> perAddress, perSubnet;
  for (const IncomingPlace& p : places) {
    ++perAddress[p.address];
    ++perSubnet[Subnet(p.address)];
  }
  const std::vector<size_t> byAge = LongestHeldFirst(places);
  std::vector<bool> guarded(n, false);
  // Delivering lately protects at most half the places per address, those
  // held longest first.
  const size_t share = std::max<size_t>(1, capacity / 2);
  std::map<uint32_t, size_t> guardedAt;
  for (size_t i : byAge) {
    if (!Within(places[i].sinceServed, kUsefulSpanMs)) continue;
    size_t& held = guardedAt[places[i].address];
    if (held < share) {
      ++held;
      guarded[i] = true;
    }
  }
  // The seniors: the longest held, one per /24.
  std::set<uint32_t> seniorGroups;
  const size_t seniors = SeniorPlaces(capacity);
  for (size_t i : byAge) {
    if (seniorGroups.size() >= seniors) break;
    if (!seniorGroups.insert(Subnet(places[i].address)).second) continue;
    guarded[i] = true;
  }
  // A newcomer whose /24 lately lost a place takes only the place of
  // another such /24.
  const bool churning = Within(newcomerSinceGroupLost, kLostPlaceSpanMs);
  int chosen = -1;
  // Larger is evicted first: its /24 lost a place lately, group size (/24,
  // then address), never delivered, then how long ago it last delivered,
  // then age.
  using Key = std::tuple<bool, size_t, size_t, bool, uint32_t, uint32_t>;
  Key best{};
  for (size_t i = 0; i < n; ++i) {
    const IncomingPlace& p = places[i];
    if (guarded[i]) continue;
    const bool lost = Within(p.sinceGroupLost, kLostPlaceSpanMs);
    if (churning && !lost) continue;
    const bool never = p.sinceServed == 0xFFFFFFFFu;
    const Key key{lost, perSubnet[Subnet(p.address)], perAddress[p.address], never, never ? 0u : p.sinceServed,
                  p.sinceAccepted};
    if (chosen < 0 || key > best) {
      chosen = static_cast<int>(i);
      best = key;
    }
  }
  return chosen;
}
