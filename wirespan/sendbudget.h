// CSendBudget: what the connections of this process may hold unsent, counted
// in the memory their waiting messages pin (each message's object and its
// block, as the size classes hand them out), so peers that never read cannot
// pin memory without bound, however many connections they open.
//
// A connection that holds `held` bytes and wants to queue a message pinning
// `bytes` more is charged when:
// - within the budget: it holds little (nothing, or at most a small holding
//   with the message: replies to a burst of small requests), or half the
//   budget is still free, or it stays within its fair share: the budget
//   divided among the connections that hold bytes, plus one share kept for
//   a connection that holds none;
// - past the budget, up to the ceiling: only a connection that holds little,
//   and only for a message of at most half of what is left below the
//   ceiling, so there is always room for the small answers of connections
//   that drain, however many others hold a message each.
// A connection is stalled when nothing of its backlog has gone out for
// kDrainStallMs while it holds more than its fair share, or while the
// process is past its budget; the transport closes it. A well-behaved
// connection never notices the budget: what it queues leaves as fast as the
// peer reads.
//
// Thread-safe; a leaf (it calls nothing), so connections use it under their
// own locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "shared/imessage.h"

class CSendBudget {
 public:
  static constexpr uint64_t kBudget = uint64_t{32} << 20;
  static constexpr uint64_t kCeiling = uint64_t{36} << 20;
  static constexpr uint64_t kSmallHolding = uint64_t{1} << 20;
  static constexpr uint32_t kDrainStallMs = 30000;

  // The budget of this module, made on first use and kept for the process.
  static CSendBudget& Instance();

  CSendBudget(uint64_t budget = kBudget, uint64_t ceiling = kCeiling, uint64_t smallHolding = kSmallHolding);
  CSendBudget(const CSendBudget&) = delete;
  CSendBudget& operator=(const CSendBudget&) = delete;

  // Other limits (tests); a ceiling below the budget counts as the budget.
  void SetLimits(uint64_t budget, uint64_t ceiling, uint64_t smallHolding = kSmallHolding);
  uint64_t Budget() const { return m_budget.load(std::memory_order_relaxed); }
  uint64_t Ceiling() const { return m_ceiling.load(std::memory_order_relaxed); }
  uint64_t SmallHolding() const { return m_small.load(std::memory_order_relaxed); }

  // Charges `bytes` to a connection that holds `held` when the rules above
  // allow it; false (nothing charged, counted as refused) otherwise.
  bool TryCharge(uint64_t held, uint64_t bytes);
  // Gives back `bytes` of a connection that held `held` before (at least
  // `bytes`).
  void Release(uint64_t held, uint64_t bytes);

  // The budget divided among the connections holding bytes, plus one.
  uint64_t FairShare() const;
  // Has not drained since `drainTick` for kDrainStallMs at `now`, holding
  // more than its share or with the process past its budget.
  bool IsStalled(uint64_t held, uint32_t drainTick, uint32_t now) const;

  // A send refused by its connection before it asked the budget.
  void CountRefused() { m_refused.fetch_add(1, std::memory_order_relaxed); }
  // A stalled connection was closed.
  void CountStallClose() { m_stallCloses.fetch_add(1, std::memory_order_relaxed); }

  struct Stats {
    uint64_t charged;      // bytes held unsent now
    uint64_t peak;         // the most held at once since the last ResetPeak
    uint32_t holders;      // connections holding bytes
    uint64_t refused;      // charges refused
    uint64_t stallCloses;  // stalled connections closed
  };
  Stats GetStats() const;
  void ResetPeak();

 private:
  std::atomic<uint64_t> m_budget;
  std::atomic<uint64_t> m_ceiling;
  std::atomic<uint64_t> m_small;
  std::atomic<uint64_t> m_charged{0};
  std::atomic<uint64_t> m_peak{0};
  std::atomic<uint32_t> m_holders{0};
  std::atomic<uint64_t> m_refused{0};
  std::atomic<uint64_t> m_stallCloses{0};
};

// The memory a message pins while it waits to be sent: its object and, once
// it outgrew its own storage, its block.
uint64_t PinnedBytesOf(IMessage* msg);
