/*
 * Keeps a set of addresses barred for a time or without end, in two containers that must agree: a
 * map from address to expiry, and a set ordered by expiry that holds only the finite ones. Adding
 * and looking up first move a 64-bit clock forward and drop what has run out, all under one mutex.
 */
#include "tessory/ipblacklist.h"

#include "platform/win32/tick.h"
#include "shared/pooled.h"

HRESULT CIpBlacklist::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IIpBlacklist>(this, iid, out);
}

uint64_t CIpBlacklist::Now() {
  const uint32_t tick = GetTickCount();
  if (!m_started) {
    m_started = true;
    m_time = tick;
  } else {
    m_time += static_cast<uint32_t>(tick - m_lastTick);
  }
  m_lastTick = tick;
  return m_time;
}

// Pairs sort by expiry first, so the loop stops at the first later one. An entry ends at its
// expiry instant itself.
void CIpBlacklist::Purge(uint64_t now) {
  auto it = m_expiries.begin();
  while (it != m_expiries.end() && it->first <= now) {
    m_listed.erase(it->second);
    it = m_expiries.erase(it);
  }
}

HRESULT CIpBlacklist::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_listed.clear();
  m_expiries.clear();
  return S_OK;
}

HRESULT CIpBlacklist::Add(uint32_t address, uint32_t durationMs) {
  std::lock_guard<std::mutex> g(m_lock);
  const uint64_t now = Now();
  Purge(now);
  if (durationMs == 0) return S_FALSE;
  std::optional<uint64_t> expiry;
  if (durationMs != 0xFFFFFFFFu) expiry = now + durationMs;

  auto found = m_listed.find(address);
  if (found == m_listed.end()) {
    m_listed.emplace(address, expiry);
    if (expiry) m_expiries.emplace(*expiry, address);
    return S_OK;
  }
  std::optional<uint64_t>& current = found->second;
  // No expiry is the latest of all; an expiry as late as the new one stays.
  if (!current || (expiry && *current >= *expiry)) return S_FALSE;
  // The old pair must go: were 6000 left behind after an extension to 8500, the purge at 6000
  // would drop the address too early.
  m_expiries.erase({*current, address});
  current = expiry;
  if (expiry) m_expiries.emplace(*expiry, address);
  return S_OK;
}

HRESULT CIpBlacklist::Contains(uint32_t address, bool* out) {
  if (out == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(m_lock);
  Purge(Now());
  *out = m_listed.count(address) != 0;
  return S_OK;
}

HRESULT CreateIpBlacklist(IIpBlacklist** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CIpBlacklist>().Detach();
  return S_OK;
}
