// Whom the incoming places give way to, over generated scenes: squatters
// from 1 to 40 /24s that reconnect after every close (some also close and
// come back by themselves), honest newcomers that ask and deliver nothing,
// and peers that deliver. The places, the memory of lost places and the
// eviction are driven as the communication manager drives them, on a tick
// that crosses the 2^32 wrap; the properties are checked at every eviction.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "stravon/core/comm/incomingplaces.h"
#include "stravon/core/comm/lostplaces.h"
#include "testing/scenes.h"

namespace {

enum class ChurnRole { kChurner, kNewcomer, kDeliverer };

struct ChurnHost {
  ChurnRole role = ChurnRole::kChurner;
  uint32_t address = 0;
  uint32_t againMs = 0;   // wait before it connects again after a close
  uint32_t holdMs = 0;    // a churner that closes by itself after this; 0 never
  uint32_t periodMs = 0;  // a deliverer's pace
  bool in = false;
  bool tried = false;
  bool freshStay = false;  // its /24 had lost no place when it took this one
  uint32_t nextTry = 0;
  uint32_t heldSince = 0;
  uint32_t nextDelivery = 0;
  uint32_t servedTick = 0xFFFFFFFFu;
};

constexpr uint32_t kChurnStepMs = 100;
constexpr uint32_t kChurnSceneMs = 90000;

bool ChurnDue(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

class ChurnScene {
 public:
  explicit ChurnScene(uint32_t seed) : m_random(seed) {
    using scenes::Chance;
    using scenes::Draw;
    m_capacity = Draw(m_random, 8, 20);
    m_now = 0xFFFFFFFFu - Draw(m_random, 0, 60000);
    const uint32_t start = m_now;
    const uint32_t groups = Draw(m_random, 1, 40);
    for (uint32_t g = 0; g < groups; ++g) {
      const uint32_t addresses = Draw(m_random, 1, 2);
      for (uint32_t a = 0; a < addresses; ++a) {
        // One draw a statement: the order of a call's arguments is unspecified.
        const uint32_t againMs = Draw(m_random, 0, 1000);
        const uint32_t firstTry = start + Draw(m_random, 0, 2000);
        ChurnHost& h = Add(ChurnRole::kChurner, 0x14000000u + (g << 8) + a + 1, againMs, firstTry);
        h.holdMs = Chance(m_random, 30) ? Draw(m_random, 100, 5000) : 0;
      }
    }
    const uint32_t newcomers = Draw(m_random, 1, 4);
    for (uint32_t i = 0; i < newcomers; ++i)
      Add(ChurnRole::kNewcomer, 0x0B000001u + (i << 8), 1000, start + Draw(m_random, 2000, 50000));
    const uint32_t deliverers = Draw(m_random, 0, 3);
    for (uint32_t i = 0; i < deliverers; ++i) {
      ChurnHost& h = Add(ChurnRole::kDeliverer, 0x0C000001u + (i << 8), 1000, start + Draw(m_random, 0, 3000));
      h.periodMs = Draw(m_random, 1000, 20000);
    }
  }

  // Runs the scene; a failed property stops it.
  void Run() {
    std::vector<size_t> order(m_hosts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (uint32_t t = 0; t <= kChurnSceneMs && !::testing::Test::HasFailure(); t += kChurnStepMs) {
      std::shuffle(order.begin(), order.end(), m_random);
      for (size_t i : order) Step(i);
      m_lost.Expire(m_now);
      CheckMemory();
      m_now += kChurnStepMs;
    }
  }

  uint32_t churnEvictions = 0;  // places a churning /24 took

 private:
  static uint32_t Group(uint32_t address) { return address & 0xFFFFFF00u; }

  ChurnHost& Add(ChurnRole role, uint32_t address, uint32_t againMs, uint32_t firstTry) {
    ChurnHost h;
    h.role = role;
    h.address = address;
    h.againMs = againMs;
    h.nextTry = firstTry;
    m_hosts.push_back(h);
    return m_hosts.back();
  }

  // Whether the /24 of `address` churns: a connection of it lost its place
  // within the last minute (as the scene saw it).
  bool Churning(uint32_t address) const {
    const auto it = m_lastLoss.find(Group(address));
    return it != m_lastLoss.end() && static_cast<uint32_t>(m_now - it->second) < kLostPlaceSpanMs;
  }

  // Host `h` lost its place (`lost`) or was turned away.
  void Ended(ChurnHost* h, bool lost) {
    if (lost) {
      m_lost.Note(h->address, m_now);
      m_lastLoss[Group(h->address)] = m_now;
    }
    h->in = false;
    h->nextTry = m_now + h->againMs;
  }

  void Step(size_t i) {
    ChurnHost& h = m_hosts[i];
    if (h.in) {
      if (h.role == ChurnRole::kDeliverer && ChurnDue(m_now, h.nextDelivery)) {
        h.servedTick = m_now;
        h.nextDelivery = m_now + h.periodMs;
      }
      if (h.holdMs != 0 && static_cast<uint32_t>(m_now - h.heldSince) >= h.holdMs) {
        m_places.erase(std::find(m_places.begin(), m_places.end(), i));
        Ended(&h, true);
      }
      return;
    }
    if (!ChurnDue(m_now, h.nextTry)) return;
    const bool first = !h.tried;
    h.tried = true;
    if (m_places.size() >= m_capacity && !Evict(i)) {
      EXPECT_FALSE(first && h.role == ChurnRole::kNewcomer) << "an honest newcomer was turned away at once";
      Ended(&h, false);
      return;
    }
    m_places.push_back(i);
    h.freshStay = !Churning(h.address);
    h.in = true;
    h.heldSince = m_now;
    h.servedTick = 0xFFFFFFFFu;
    h.nextDelivery = m_now + scenes::Draw(m_random, 0, 2000);
  }

  // Makes room for host `arriving`; false when nobody gives way.
  bool Evict(size_t arriving) {
    std::vector<IncomingPlace> snapshot;
    for (size_t i : m_places) {
      const ChurnHost& h = m_hosts[i];
      IncomingPlace p;
      p.address = h.address;
      p.sinceAccepted = m_now - h.heldSince;
      if (h.servedTick != 0xFFFFFFFFu) p.sinceServed = m_now - h.servedTick;
      p.sinceGroupLost = m_lost.Since(h.address, m_now);
      if (h.role == ChurnRole::kNewcomer) {
        p.answered = 3;
        p.sinceAnswered = 10;
      }
      snapshot.push_back(p);
    }
    const ChurnHost& comer = m_hosts[arriving];
    const int chosen = ChooseIncomingToEvict(snapshot, m_capacity, m_lost.Since(comer.address, m_now));
    if (chosen < 0) return false;
    const size_t victimIndex = m_places[static_cast<size_t>(chosen)];
    ChurnHost& victim = m_hosts[victimIndex];
    const uint32_t held = m_now - victim.heldSince;
    const bool churning = comer.role == ChurnRole::kChurner && Churning(comer.address);
    if (churning) ++churnEvictions;
    // (A newcomer that comes back after losing its place is a /24 that lost
    // one: it gives way first, as churners do.)
    EXPECT_FALSE(churning && victim.role == ChurnRole::kNewcomer && victim.freshStay && held < 30000)
        << "a churning /24 took the place an honest newcomer had held for " << held << " ms";
    EXPECT_FALSE(victim.servedTick != 0xFFFFFFFFu && static_cast<uint32_t>(m_now - victim.servedTick) < kUsefulSpanMs)
        << "a peer that delivered " << (m_now - victim.servedTick) << " ms ago gave way";
    m_places.erase(m_places.begin() + chosen);
    Ended(&victim, true);
    return true;
  }

  // The memory keeps no more than the /24s that lost a place within the
  // last minute, and never more than its bound.
  void CheckMemory() {
    size_t recent = 0;
    for (const auto& e : m_lastLoss) recent += static_cast<uint32_t>(m_now - e.second) < kLostPlaceSpanMs ? 1 : 0;
    EXPECT_LE(m_lost.Size(), std::min(recent, kMostLostGroups));
  }

  std::mt19937 m_random;
  uint32_t m_capacity = 15;
  uint32_t m_now = 0;
  std::vector<ChurnHost> m_hosts;
  std::vector<size_t> m_places;  // host indexes, in the order they were taken
  LostPlaces m_lost;
  std::map<uint32_t, uint32_t> m_lastLoss;  // /24 -> tick a connection of it last lost its place
};

TEST(ChurnScenes, ChurningCostsTheChurnerNotTheNewcomerNorThoseThatDeliver) {
  uint32_t churnEvictions = 0;
  scenes::ForEachSeed(100, [&](uint32_t seed) {
    ChurnScene scene(seed);
    scene.Run();
    churnEvictions += scene.churnEvictions;
  });
  // The scenes churn: churning /24s took places (from one another).
  EXPECT_GT(churnEvictions, 0u);
}

}  // namespace
