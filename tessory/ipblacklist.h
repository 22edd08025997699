// CIpBlacklist: addresses with an expiry, purged as time passes.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "shared/iipblacklist.h"

class CIpBlacklist : public IIpBlacklist {
 public:
  QK_CLASS(CIpBlacklist)

  HRESULT QueryInterface(const QKIID& iid, void** out) override;
  HRESULT Clear() override;
  HRESULT Add(uint32_t address, uint32_t durationMs) override;
  HRESULT Contains(uint32_t address, bool* out) override;

 private:
  // Expiries are kept on a 64-bit time line that follows the tick across its
  // 2^32 wrap, so ordering and comparison stay right after the wrap.
  uint64_t Now();
  void Purge(uint64_t now);

  std::mutex m_lock;
  bool m_started = false;
  uint32_t m_lastTick = 0;
  uint64_t m_time = 0;
  // address -> expiry on the time line; nullopt: barred without end
  std::unordered_map<uint32_t, std::optional<uint64_t>> m_listed;
  std::set<std::pair<uint64_t, uint32_t>> m_expiries;
};

HRESULT CreateIpBlacklist(IIpBlacklist** out);
