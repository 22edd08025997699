#include "tessory/objectsdustbin.h"

#include <utility>

#include "platform/win32/tick.h"

CObjectsDustbin::CObjectsDustbin() = default;

// The last reference may go while the purge runs on the timer's own thread
// (an object in the dustbin held the dustbin); the timer then detaches and
// its loop ends after the purge.
CObjectsDustbin::~CObjectsDustbin() { Stop(); }

HRESULT CObjectsDustbin::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IObjectsDustbin>(this, iid, out);
}

uint64_t CObjectsDustbin::Extend(DWORD now) {
  // The tick only moves forward; a step back (a clock set back) counts as no
  // time passing instead of a jump of almost 2^32 ms.
  const DWORD step = now - m_lastTick;
  if (static_cast<int32_t>(step) > 0) m_line += step;
  m_lastTick = now;
  return m_line;
}

void CObjectsDustbin::ReleaseLatestFirst(std::vector<CQKPtr<IQKUnknown>>& taken) {
  while (!taken.empty()) taken.pop_back();
}

HRESULT CObjectsDustbin::Start() {
  const HRESULT hr = m_timer.Start(0, [this] { Purge(); }, kPurgeIntervalMs, 500);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> g(m_lock);
  m_started = true;
  Extend(GetTickCount());
  return S_OK;
}

HRESULT CObjectsDustbin::Stop() {
  m_timer.Stop();
  std::vector<CQKPtr<IQKUnknown>> taken;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_started = false;
    taken.reserve(m_table.size());
    for (auto& [due, entry] : m_table) taken.push_back(std::move(entry.obj));
    m_table.clear();
  }
  // Released after unlocking: a destructor may come back to the dustbin.
  ReleaseLatestFirst(taken);
  return S_OK;
}

HRESULT CObjectsDustbin::Throw(IQKUnknown* obj, int32_t delayMs) {
  if (obj == nullptr) return S_FALSE;
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_started) return E_UNEXPECTED;
  if (delayMs == 0) return S_FALSE;
  if (delayMs == -1) {
    obj->AddRef();  // kept for the life of the process
    return S_OK;
  }
  // Any other negative delay is already due: the next purge releases it.
  const DWORD now = GetTickCount();
  const uint64_t due = Extend(now) + static_cast<uint64_t>(delayMs < 0 ? 0 : delayMs);
  m_table.emplace(due, Entry{now, delayMs, CQKPtr<IQKUnknown>(obj)});
  return S_OK;
}

void CObjectsDustbin::Purge() {
  std::vector<CQKPtr<IQKUnknown>> taken;
  {
    std::lock_guard<std::mutex> g(m_lock);
    const uint64_t now = Extend(GetTickCount());
    auto it = m_table.begin();
    for (; it != m_table.end() && it->first <= now; ++it) taken.push_back(std::move(it->second.obj));
    m_table.erase(m_table.begin(), it);
  }
  // Nothing of the dustbin is touched from here on: the last of these
  // references may be the one that keeps the dustbin alive.
  ReleaseLatestFirst(taken);
}
