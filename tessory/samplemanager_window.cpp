// CSampleManager: the window. Advancing and sliding the start id, the expiry
// sweep, the end id and the readings that depend on them.
#include <iterator>

#include "platform/win32/tick.h"
#include "tessory/samplemanager.h"

namespace {
using Guard = std::lock_guard<std::mutex>;
}  // namespace

HRESULT CSampleManager::Advance() {
  Dropped dropped;
  Guard g(m_lock);
  // An unset start id, a block size of 0 or the last block start: the start
  // id cannot move, and a caller looping on Advance must see that.
  if (m_startId == kNone || m_blockSize == 0 || static_cast<uint64_t>(m_startId) + m_blockSize > kMaxStartId) {
    return E_UNEXPECTED;
  }
  m_startId += m_blockSize;
  Sweep(GetTickCount(), &dropped);
  return S_OK;
}

// While the highest stored id is at least start id + window x 250 %, the
// start id moves up a block and the sweep runs. Within one call the tick is
// the same for every step, and a sweep only starts the clocks of packages
// that fell behind and removes expired ones, so the steps add up to one move
// straight to the first block start that ends the loop followed by one
// sweep. The start id stops at the last block start below kMaxStartId.
void CSampleManager::Slide(uint32_t now, Dropped* dropped) {
  if (m_blockSize == 0 || m_startId == kNone || m_packages.empty()) return;
  const uint64_t threshold = static_cast<uint64_t>(m_windowSize) * kSlidePercent / 100;
  const uint64_t start = m_startId;
  const uint64_t highest = m_packages.rbegin()->first;
  if (highest < start + threshold) return;
  uint64_t steps = (highest - start - threshold) / m_blockSize + 1;
  const uint64_t room = (kMaxStartId - start) / m_blockSize;
  if (steps > room) steps = room;
  if (steps == 0) return;
  m_startId = static_cast<uint32_t>(start + steps * m_blockSize);
  Sweep(now, dropped);
}

void CSampleManager::Sweep(uint32_t now, Dropped* dropped) {
  // 1. Packages that have just fallen behind the start id start their clocks.
  const auto behind = m_packages.lower_bound(m_startId);
  for (auto it = std::make_reverse_iterator(behind); it != m_packages.rend(); ++it) {
    if (it->second.clock != kNone) break;
    it->second.clock = ClockStart(now);
  }
  // 2. Expired packages go, from the lowest up to the first one still young.
  const uint32_t packageSpan = m_packageExpiry.load();
  while (!m_packages.empty()) {
    const auto lowest = m_packages.begin();
    if (lowest->first >= m_startId || !IsTimeElapsedAt(now, lowest->second.clock, packageSpan)) break;
    DropPackage(lowest, now, dropped);
  }
  // 3. Occupied ids behind the start id are forgotten.
  m_occupiedPackages.erase(m_occupiedPackages.begin(), m_occupiedPackages.lower_bound(m_startId));
  // 4. Unreferenced headers past their span go.
  const uint32_t headerSpan = m_headerExpiry.load();
  for (auto it = m_headers.begin(); it != m_headers.end();) {
    if (IsTimeElapsedAt(now, it->second.clock, headerSpan)) {
      m_occupiedHeaders.erase(it->first);
      dropped->emplace_back(std::move(it->second.header));
      it = m_headers.erase(it);
    } else {
      ++it;
    }
  }
}

uint64_t CSampleManager::EndId(bool withOccupied) const {
  uint64_t r = m_startId;
  if (!m_packages.empty() && m_packages.rbegin()->first >= r) r = m_packages.rbegin()->first;
  if (withOccupied && !m_occupiedPackages.empty() && *m_occupiedPackages.rbegin() >= r) {
    r = *m_occupiedPackages.rbegin();
  }
  if (r == m_startId) return m_startId;
  if (m_blockSize == 0) return kNone;
  const uint64_t end = (r / m_blockSize + 1) * m_blockSize;
  return end > kNone ? kNone : end;
}

HRESULT CSampleManager::GetRange(IdRange* out) {
  if (out == nullptr) return E_INVALIDARG;
  Guard g(m_lock);
  *out = IdRange{m_startId, static_cast<uint32_t>(EndId(true) - m_startId)};
  return S_OK;
}

HRESULT CSampleManager::GetPackageInfo(bool all, uint32_t* firstId, uint32_t* lastId, uint32_t* count) {
  uint32_t first = kNone, last = kNone, n = 0;
  {
    Guard g(m_lock);
    if (!m_packages.empty()) {
      const auto from = all ? m_packages.begin() : m_packages.lower_bound(m_startId);
      if (from != m_packages.end()) first = from->first;
      const uint32_t highest = m_packages.rbegin()->first;
      if (highest >= m_startId) last = highest;
      n = all ? static_cast<uint32_t>(m_packages.size()) : static_cast<uint32_t>(std::distance(from, m_packages.end()));
    }
  }
  if (firstId != nullptr) *firstId = first;
  if (lastId != nullptr) *lastId = last;
  if (count != nullptr) *count = n;
  return S_OK;
}
