/*
 * Accounts for unsent bytes with relaxed atomics and no lock. Connections pass in what they hold
 * themselves, since only totals are kept here; TryCharge and Release must therefore be given
 * matching figures, or the holder count that FairShare divides by drifts.
 */
#include "wirespan/sendbudget.h"

#include <algorithm>

#include "wirespan/message.h"

CSendBudget& CSendBudget::Instance() {
  // Never destroyed: connections may let messages go at any point of the
  // process's end.
  static CSendBudget* const instance = new CSendBudget();
  return *instance;
}

CSendBudget::CSendBudget(uint64_t budget, uint64_t ceiling, uint64_t smallHolding)
    : m_budget(budget), m_ceiling(std::max(budget, ceiling)), m_small(smallHolding) {}

void CSendBudget::SetLimits(uint64_t budget, uint64_t ceiling, uint64_t smallHolding) {
  m_budget.store(budget, std::memory_order_relaxed);
  m_ceiling.store(std::max(budget, ceiling), std::memory_order_relaxed);
  m_small.store(smallHolding, std::memory_order_relaxed);
}

uint64_t CSendBudget::FairShare() const {
  return Budget() / (uint64_t{m_holders.load(std::memory_order_relaxed)} + 1);
}

bool CSendBudget::TryCharge(uint64_t held, uint64_t bytes) {
  const uint64_t budget = Budget();
  const uint64_t ceiling = Ceiling();
  // With the default limits and three holders the fair share is 32 / 4 = 8 MiB. At a total of 20
  // MiB, a connection holding 7 may add 1 but not 2. At 34 MiB, only one holding little may add,
  // and at most (36 - 34) / 2 = 1 MiB.
  const bool little = held == 0 || held + bytes <= SmallHolding();
  uint64_t total = m_charged.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t after = total + bytes;
    bool allowed;
    if (after <= budget)
      allowed = little || after <= budget / 2 || held + bytes <= FairShare();
    else
      allowed = little && total < ceiling && bytes <= (ceiling - total) / 2;
    if (!allowed) {
      m_refused.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    // A failed exchange reloads total, so the rules are judged again on the new figure.
    if (m_charged.compare_exchange_weak(total, after, std::memory_order_relaxed)) {
      uint64_t peak = m_peak.load(std::memory_order_relaxed);
      while (after > peak && !m_peak.compare_exchange_weak(peak, after, std::memory_order_relaxed)) {
      }
      break;
    }
  }
  // Counts the step from nothing to something; Release undoes it when the last bytes go.
  if (held == 0 && bytes != 0) m_holders.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void CSendBudget::Release(uint64_t held, uint64_t bytes) {
  if (bytes == 0) return;
  m_charged.fetch_sub(bytes, std::memory_order_relaxed);
  if (held == bytes) m_holders.fetch_sub(1, std::memory_order_relaxed);
}

bool CSendBudget::IsStalled(uint64_t held, uint32_t drainTick, uint32_t now) const {
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
  // 512 ms.
  if (held == 0 || static_cast<uint32_t>(now - drainTick) < kDrainStallMs) return false;
  return held > FairShare() || m_charged.load(std::memory_order_relaxed) > Budget();
}

CSendBudget::Stats CSendBudget::GetStats() const {
  return Stats{m_charged.load(std::memory_order_relaxed), m_peak.load(std::memory_order_relaxed),
               m_holders.load(std::memory_order_relaxed), m_refused.load(std::memory_order_relaxed),
               m_stallCloses.load(std::memory_order_relaxed)};
}

void CSendBudget::ResetPeak() { m_peak.store(m_charged.load(std::memory_order_relaxed), std::memory_order_relaxed); }

uint64_t PinnedBytesOf(IMessage* msg) {
  if (msg == nullptr) return 0;
  // Only this module's messages have blocks of the size classes; a foreign
  // one counts what it holds.
  if (const CMessage* own = dynamic_cast<const CMessage*>(msg)) return sizeof(CMessage) + own->GetBlockSize();
  return sizeof(CMessage) + msg->GetTotalLength();
}
