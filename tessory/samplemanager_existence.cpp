// CSampleManager: this party's existence, the comparison with a peer's, and
// giving occupied ids back (taking them: samplemanager_occupy.cpp).
#include <algorithm>

#include "shared/pooled.h"
#include "tessory/sampleexistence.h"
#include "tessory/samplemanager.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// The ids [first, first + count) of a set, removed without walking the count.
void EraseRun(std::set<uint32_t>* ids, uint32_t first, uint32_t count) {
  if (count == 0) return;
  const uint64_t end = static_cast<uint64_t>(first) + count;
  const auto hi = end > 0xFFFFFFFFu ? ids->end() : ids->lower_bound(static_cast<uint32_t>(end));
  ids->erase(ids->lower_bound(first), hi);
}

}  // namespace

void CSampleManager::BuildExistence(CSampleExistence* out, bool withOccupied) const {
  for (const auto& [id, entry] : m_headers) out->SetHeader(id, true);
  if (withOccupied) {
    for (uint32_t id : m_occupiedHeaders) out->SetHeader(id, true);
  }
  // The window {start id, end id - start id}; its bitmap is capped, and ids
  // past the cap are left out like any id outside the window.
  const uint64_t span = EndId(withOccupied) - m_startId;
  const IdRange window{m_startId, static_cast<uint32_t>(std::min<uint64_t>(span, ISampleExistence::kMaxWindowCount))};
  out->SetWindow(&window);
  const uint64_t end = static_cast<uint64_t>(window.first) + window.count;
  for (auto it = m_packages.lower_bound(window.first); it != m_packages.end() && it->first < end; ++it) {
    out->SetPackage(it->first, true);
  }
  if (withOccupied) {
    for (auto it = m_occupiedPackages.lower_bound(window.first); it != m_occupiedPackages.end() && *it < end; ++it) {
      out->SetPackage(*it, true);
    }
  }
}

HRESULT CSampleManager::GetExistence(ISampleExistence** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<CSampleExistence> existence = CreatePooled<CSampleExistence>();
  {
    Guard g(m_lock);
    BuildExistence(existence.Get(), false);
  }
  *out = existence.Detach();
  return S_OK;
}

// The counts the comparison gives equal a walk over every id from the start
// id to the later of the two window ends; only the peer's runs and this
// party's own bitmap are read, so the work is bounded by the two windows
// (both capped) and not by the distance between them.
HRESULT CSampleManager::CompareExistence(ISampleExistence* peer, int32_t* onlyHere, int32_t* onlyThere) {
  if (peer == nullptr) return E_INVALIDARG;
  IdRange window{};
  HRESULT hr = peer->GetWindow(&window);
  if (hr < 0) return hr;
  const uint64_t base = window.first;
  const uint64_t peerEnd = base + window.count;
  if (peerEnd > 0xFFFFFFFFu) return E_INVALIDARG;

  CQKPtr<CSampleExistence> own = CreatePooled<CSampleExistence>();
  uint64_t start = 0;
  {
    Guard g(m_lock);
    start = m_startId;
    const uint64_t twice = 2 * static_cast<uint64_t>(m_windowSize);
    if (base + twice < start || base > start + twice) return E_INVALIDARG;
    // A peer's window is at most four own windows and a block wide.
    const uint64_t cap =
        std::min<uint64_t>(4 * static_cast<uint64_t>(m_windowSize) + m_blockSize, ISampleExistence::kMaxWindowCount);
    if (window.count > cap) return E_INVALIDARG;
    BuildExistence(own.Get(), false);
  }

  // Ids both hold, and ids the peer holds, from the start id on.
  uint64_t common = 0, there = 0, previousEnd = base;
  IdRange run{}, after{};
  for (hr = peer->GetFirstRun(&run); hr >= 0; after = run, hr = peer->GetNextRun(&after, &run)) {
    const uint64_t first = run.first;
    const uint64_t end = first + run.count;
    // A run must be new, non-empty and inside the peer's window; anything
    // else is a broken existence, not something to keep walking.
    if (run.count == 0 || first < previousEnd || end > peerEnd) return E_FAIL;
    previousEnd = end;
    const uint64_t lo = std::max(first, start);
    if (lo >= end) continue;
    there += end - lo;
    common += own->CountPresent(lo, end);
  }
  const uint64_t here = own->CountPresent();
  if (onlyHere != nullptr) *onlyHere = static_cast<int32_t>(here - common);
  if (onlyThere != nullptr) *onlyThere = static_cast<int32_t>(there - common);
  return S_OK;
}

HRESULT CSampleManager::ReleaseHeader(uint32_t headerId) {
  Guard g(m_lock);
  m_occupiedHeaders.erase(headerId);
  return S_OK;
}

HRESULT CSampleManager::ReleasePackages(const IdRange* run) {
  if (run == nullptr) return E_INVALIDARG;
  Guard g(m_lock);
  EraseRun(&m_occupiedPackages, run->first, run->count);
  return S_OK;
}

HRESULT CSampleManager::ReleaseOccupied(IOccupiedSamples* occupied) {
  if (occupied == nullptr) return E_INVALIDARG;
  std::vector<uint32_t> headers;
  std::vector<IdRange> runs;
  int32_t n = 0;
  if (occupied->GetHeaderCount(&n) >= 0) {
    for (int32_t i = 0; i < n; ++i) {
      uint32_t id = 0;
      if (occupied->GetHeaderId(i, &id) >= 0) headers.push_back(id);
    }
  }
  n = 0;
  if (occupied->GetRunCount(&n) >= 0) {
    for (int32_t i = 0; i < n; ++i) {
      IdRange run{};
      if (occupied->GetRun(i, &run) >= 0) runs.push_back(run);
    }
  }
  Guard g(m_lock);
  for (uint32_t id : headers) m_occupiedHeaders.erase(id);
  for (const IdRange& run : runs) EraseRun(&m_occupiedPackages, run.first, run.count);
  return S_OK;
}

HRESULT CSampleManager::GetOccupiedCounts(bool all, uint32_t* headers, uint32_t* packages) {
  uint32_t h = 0, p = 0;
  {
    Guard g(m_lock);
    for (uint32_t id : m_occupiedHeaders) {
      if (m_headers.count(id) == 0 && (all || m_headerRefs.count(id) != 0)) ++h;
    }
    const auto from = all ? m_occupiedPackages.begin() : m_occupiedPackages.lower_bound(m_startId);
    for (auto it = from; it != m_occupiedPackages.end(); ++it) {
      if (m_packages.count(*it) == 0) ++p;
    }
  }
  if (headers != nullptr) *headers = h;
  if (packages != nullptr) *packages = p;
  return S_OK;
}
