#include "stravon/core/comm/incomingplaces.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "stravon/core/comm/muldiv.h"
#include "stravon/core/kernparameterblock.h"

namespace {

bool Within(uint32_t since, uint32_t span) { return since != 0xFFFFFFFFu && since < span; }

bool UsefulLately(const IncomingPlace& p) {
  return Within(p.sinceServed, kUsefulSpanMs) ||
         (p.answered >= kUsefulRequests && Within(p.sinceAnswered, kUsefulSpanMs));
}

uint32_t Subnet(uint32_t address) { return address & 0xFFFFFF00u; }

}  // namespace

uint32_t IncomingPeerCapability() {
  const int64_t total = NonNegative(g_kernParameters.TotalPeerCapability);
  const int64_t kept = std::min(NonNegative(g_kernParameters.MinPeerCapability_Usable), total / 2);
  return static_cast<uint32_t>(std::min<int64_t>(total - kept, 0x7FFFFFFF));
}

int ChooseIncomingToEvict(const std::vector<IncomingPlace>& places, uint32_t capacity) {
  const size_t n = places.size();
  std::map<uint32_t, size_t> perAddress, perSubnet;
  for (const IncomingPlace& p : places) {
    ++perAddress[p.address];
    ++perSubnet[Subnet(p.address)];
  }
  // Usefulness protects at most half the places per address, those held
  // longest first.
  const size_t share = std::max<size_t>(1, capacity / 2);
  std::vector<size_t> useful;
  for (size_t i = 0; i < n; ++i)
    if (UsefulLately(places[i])) useful.push_back(i);
  std::stable_sort(useful.begin(), useful.end(),
                   [&](size_t a, size_t b) { return places[a].sinceAccepted > places[b].sinceAccepted; });
  std::vector<bool> guarded(n, false);
  std::map<uint32_t, size_t> guardedAt;
  for (size_t i : useful) {
    size_t& held = guardedAt[places[i].address];
    if (held < share) {
      ++held;
      guarded[i] = true;
    }
  }
  int chosen = -1;
  // Larger is evicted first: group size (/24, then address), then least
  // given (negated), then age.
  using Key = std::tuple<size_t, size_t, int64_t, int64_t, uint32_t>;
  Key best{};
  for (size_t i = 0; i < n; ++i) {
    const IncomingPlace& p = places[i];
    if (guarded[i]) continue;
    const bool served = p.sinceServed != 0xFFFFFFFFu;
    const Key key{perSubnet[Subnet(p.address)], perAddress[p.address], served ? -1 : 0,
                  -static_cast<int64_t>(p.answered), p.sinceAccepted};
    if (chosen < 0 || key > best) {
      chosen = static_cast<int>(i);
      best = key;
    }
  }
  return chosen;
}
