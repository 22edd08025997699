// CSampleManager: occupation. Given what a peer holds, take the header ids
// and whole blocks of package ids this party lacks and nobody has been asked
// for yet, mark them occupied and hand them out; and the list of the header
// ids stored packages need but that are not held.
//
// The peer's existence usually comes from the network, so it is read once,
// before the mutex is taken, into a copy whose window is capped
// (kMaxWindowCount) and whose runs are checked; every loop below is bounded
// by that window or by this manager's own sets, never by a count the peer
// gives alone.
#include <algorithm>

#include "shared/pooled.h"
#include "tessory/occupiedsamples.h"
#include "tessory/sampleexistence.h"
#include "tessory/samplemanager.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// The most header ids a peer may list: the status answer counts them in
// 16 bits.
constexpr int32_t kMaxPeerHeaders = 0xFFFF;
constexpr uint64_t kIdSpace = uint64_t{1} << 32;

}  // namespace

// A copy of a peer's existence: its window, its header ids (ascending, no
// duplicates) and its package bits.
struct CSampleManager::PeerHoldings {
  IdRange window{};
  std::vector<uint32_t> headers;
  CQKPtr<CSampleExistence> packages;

  bool ListsHeader(uint32_t id) const { return std::binary_search(headers.begin(), headers.end(), id); }
};

namespace {

// Reads the peer's header ids: E_INVALIDARG for a count that is negative,
// above kMaxPeerHeaders or not kept by GetHeaders.
HRESULT ReadPeerHeaders(ISampleExistence* peer, std::vector<uint32_t>* out) {
  int32_t n = 0;
  HRESULT hr = peer->GetHeaderCount(&n);
  if (hr < 0) return hr;
  if (n < 0 || n > kMaxPeerHeaders) return E_INVALIDARG;
  if (n == 0) return S_OK;
  out->assign(static_cast<size_t>(n), 0u);
  int32_t got = 0;
  hr = peer->GetHeaders(n, out->data(), &got);
  if (hr < 0) return hr;
  if (got < 0 || got > n) return E_INVALIDARG;
  out->resize(static_cast<size_t>(got));
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return S_OK;
}

// Copies the peer's window and runs. A window the existence itself would
// refuse (count above kMaxWindowCount, end past 0xFFFFFFFF) and runs that
// are empty, out of order or outside the window give E_INVALIDARG. Every
// accepted run ends further on, so the walk takes at most count steps.
HRESULT ReadPeerPackages(ISampleExistence* peer, IdRange* window, CSampleExistence* out) {
  HRESULT hr = peer->GetWindow(window);
  if (hr < 0) return hr;
  if (out->SetWindow(window) < 0) return E_INVALIDARG;
  const uint64_t peerEnd = uint64_t{window->first} + window->count;
  uint64_t previousEnd = window->first;
  IdRange run{}, after{};
  for (hr = peer->GetFirstRun(&run); hr >= 0; after = run, hr = peer->GetNextRun(&after, &run)) {
    const uint64_t end = uint64_t{run.first} + run.count;
    if (run.count == 0 || run.first < previousEnd || end > peerEnd) return E_INVALIDARG;
    previousEnd = end;
    out->SetPackages(&run, true);
  }
  return S_OK;
}

// a rounded up / down to a multiple of b (b > 0), 64-bit.
uint64_t RoundUp(uint64_t a, uint64_t b) { return (a + b - 1) / b * b; }
uint64_t RoundDown(uint64_t a, uint64_t b) { return a / b * b; }

}  // namespace

HRESULT CSampleManager::OccupyOne(ISampleExistence* peer, IOccupiedSamples** out) { return Occupy(peer, 1, 1, out); }

HRESULT CSampleManager::Occupy(ISampleExistence* peer, uint32_t min, uint32_t max, IOccupiedSamples** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (peer == nullptr || min > max) return E_INVALIDARG;

  PeerHoldings holdings;
  holdings.packages = CreatePooled<CSampleExistence>();
  HRESULT hr = ReadPeerPackages(peer, &holdings.window, holdings.packages.Get());
  if (hr >= 0) hr = ReadPeerHeaders(peer, &holdings.headers);
  if (hr < 0) return hr;

  CQKPtr<CSampleExistence> own = CreatePooled<CSampleExistence>();
  CQKPtr<COccupiedSamples> taken = CreatePooled<COccupiedSamples>();
  {
    Guard g(m_lock);
    hr = OccupyLocked(holdings, min, max, own.Get(), taken.Get());
  }
  if (hr < 0) return hr;
  *out = taken.Detach();
  return S_OK;
}

HRESULT CSampleManager::OccupyLocked(const PeerHoldings& peer, uint32_t min, uint32_t max, CSampleExistence* own,
                                     COccupiedSamples* taken) {
  // Only a peer whose window lies within two windows of the start id.
  const uint64_t start = m_startId;
  const uint64_t twice = 2 * uint64_t{m_windowSize};
  const uint64_t base = peer.window.first;
  if (base + twice < start || base > start + twice) return E_INVALIDARG;

  uint32_t count = 0;
  if (max != 0) {
    if (!peer.headers.empty()) count = TakeHeaders(peer, max, taken);
    // An occupy lead of -1 means no block is ever occupied.
    if (count < max && m_occupyLead != kNone) {
      const HRESULT hr = TakeBlocks(peer, max - count, own, taken);
      if (hr < 0) return hr;  // the headers taken so far are dropped too
      count = static_cast<uint32_t>(taken->Headers().size() + taken->Runs().size());
    }
  }
  if (count < min) return E_FAIL;
  Record(*taken);
  return S_OK;
}

// The current header first, then the other headers stored packages name,
// ascending: each that is neither held nor occupied and that the peer lists.
// The current header is listed once even when stored packages name it too.
uint32_t CSampleManager::TakeHeaders(const PeerHoldings& peer, uint32_t max, COccupiedSamples* taken) const {
  const auto wanted = [&](uint32_t id) {
    return m_headers.count(id) == 0 && m_occupiedHeaders.count(id) == 0 && peer.ListsHeader(id);
  };
  uint32_t count = 0;
  const uint32_t current = m_currentHeaderId;
  const bool takeCurrent = current != kNone && wanted(current);
  if (takeCurrent) {
    taken->AddHeader(current);
    count = 1;
  }
  for (auto it = m_headerRefs.begin(); it != m_headerRefs.end() && count < max; ++it) {
    if (takeCurrent && it->first == current) continue;
    if (!wanted(it->first)) continue;
    taken->AddHeader(it->first);
    ++count;
  }
  return count;
}

// The block pass: from the lead (or the peer's first whole block) up to the
// peer's last whole block, every block this party neither holds nor has
// occupied in full, none of whose ids another fetch has occupied, and that
// the peer holds in full, until `room` blocks are taken. All sums are 64-bit.
HRESULT CSampleManager::TakeBlocks(const PeerHoldings& peer, uint32_t room, CSampleExistence* own,
                                   COccupiedSamples* taken) const {
  const uint64_t block = m_blockSize;
  const uint64_t window = m_windowSize;
  const uint64_t start = m_startId;
  const uint64_t lead = m_occupyLead;
  const uint64_t base = peer.window.first;
  const uint64_t end = base + peer.window.count;  // never past 0xFFFFFFFF (checked on reading)

  uint64_t first = kNone;  // the peer's first block start
  if (base != kNone && block != 0) {
    const uint64_t rounded = RoundUp(base, block);
    if (rounded < kIdSpace) first = rounded;
  }
  const uint64_t last = (end == kNone || block == 0) ? kNone : RoundDown(end, block);  // its last block end
  if (std::max(first + window, last) < start || first > start + window) return E_INVALIDARG;
  if (last <= start + lead) return E_FAIL;  // nothing far enough ahead

  // The blocks lie in [from, last): at most the peer's window (capped).
  const uint64_t from = std::max(start + lead, first);
  if (block == 0 || from >= last) return S_OK;
  const IdRange span{static_cast<uint32_t>(from), static_cast<uint32_t>(last - from)};
  own->SetWindow(&span);
  for (auto it = m_packages.lower_bound(span.first); it != m_packages.end() && it->first < last; ++it) {
    own->SetPackage(it->first, true);
  }
  for (auto it = m_occupiedPackages.lower_bound(span.first); it != m_occupiedPackages.end() && *it < last; ++it) {
    own->SetPackage(*it, true);
  }

  uint32_t count = 0;
  for (uint64_t o = from; o < last && count < room; o += block) {
    if (o + block > kIdSpace) break;
    const IdRange run{static_cast<uint32_t>(o), static_cast<uint32_t>(block)};
    bool ownAll = false, peerAll = false;
    own->HasPackages(&run, &ownAll);
    if (ownAll || AnyOccupied(run.first, run.count)) continue;
    peer.packages->HasPackages(&run, &peerAll);
    if (!peerAll) continue;
    taken->AddRun(run);
    ++count;
  }
  return S_OK;
}

bool CSampleManager::AnyOccupied(uint32_t first, uint32_t count) const {
  const auto it = m_occupiedPackages.lower_bound(first);
  return it != m_occupiedPackages.end() && uint64_t{*it} < uint64_t{first} + count;
}

// Every id taken is new to the occupied sets (the passes skip occupied ids),
// so when an insertion fails, erasing everything taken restores the sets.
void CSampleManager::Record(const COccupiedSamples& taken) {
  try {
    for (uint32_t id : taken.Headers()) m_occupiedHeaders.insert(id);
    for (const IdRange& run : taken.Runs()) {
      auto hint = m_occupiedPackages.lower_bound(run.first);
      for (uint64_t id = run.first; id < uint64_t{run.first} + run.count; ++id) {
        hint = std::next(m_occupiedPackages.insert(hint, static_cast<uint32_t>(id)));
      }
    }
  } catch (...) {
    for (uint32_t id : taken.Headers()) m_occupiedHeaders.erase(id);
    for (const IdRange& run : taken.Runs()) {
      const auto lo = m_occupiedPackages.lower_bound(run.first);
      const uint64_t end = uint64_t{run.first} + run.count;
      const auto hi =
          end >= kIdSpace ? m_occupiedPackages.end() : m_occupiedPackages.lower_bound(static_cast<uint32_t>(end));
      m_occupiedPackages.erase(lo, hi);
    }
    throw;
  }
}

HRESULT CSampleManager::GetMissingHeaders(IOccupiedSamples** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<COccupiedSamples> missing = CreatePooled<COccupiedSamples>();
  {
    Guard g(m_lock);
    for (const auto& [id, refs] : m_headerRefs) {
      if (m_headers.count(id) == 0) missing->AddHeader(id);
    }
  }
  *out = missing.Detach();
  return S_OK;
}
