// CSampleManager: settings, restart, storing and lookups.
#include "tessory/samplemanager.h"

#include "platform/win32/tick.h"
#include "shared/pooled.h"
#include "tessory/common/objectlist.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

// Hands `items` out as a new object list (built without the manager's lock).
template <class T>
HRESULT HandOutList(const std::vector<CQKPtr<T>>& items, IObjectList** out) {
  CQKPtr<IObjectList> list;
  // The out pointer is written only once the list exists, so a failed creation leaves it
  // untouched.
  const HRESULT hr = CreateObjectList(list.Put());
  if (hr < 0) return hr;
  for (const CQKPtr<T>& item : items) list->Add(item.Get());
  *out = list.Detach();
  return S_OK;
}

template <class T>
HRESULT HandOut(const CQKPtr<T>& item, T** out) {
  *out = CQKPtr<T>(item).Detach();
  return S_OK;
}

// The non-negative count of a list (0 for a failing or negative answer).
int32_t ListCount(IObjectList* list) {
  int32_t n = 0;
  // A failing list counts as empty, so the batch calls store nothing from it and still return
  // S_OK.
  if (list->GetCount(&n) < 0 || n < 0) return 0;
  return n;
}

}  // namespace

HRESULT CSampleManager::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<ISampleManager2, ISampleManager>(this, iid, out);
}

HRESULT CSampleManager::SetExpiry(uint32_t headerMs, uint32_t packageMs) {
  // The two spans are stored one after the other without the mutex, so a concurrent reader may see
  // one new and one old value.
  m_headerExpiry.store(headerMs);
  m_packageExpiry.store(packageMs);
  return S_OK;
}

HRESULT CSampleManager::SetWindow(uint32_t size, uint32_t blockSize) {
  uint32_t window = kNone;
  if (size != kNone && blockSize != 0) {
    // Rounds up to whole blocks, in 64 bits so the sum cannot wrap: size 25 with blocks of 10
    // gives 30. A result that does not fit below kNone leaves the window at kNone, as does a block
    // size of 0.
    const uint64_t rounded = (static_cast<uint64_t>(size) + blockSize - 1) / blockSize * blockSize;
    if (rounded < kNone) window = static_cast<uint32_t>(rounded);
  }
  Guard g(m_lock);
  m_blockSize = blockSize;
  m_windowSize = window;
  return S_OK;
}

HRESULT CSampleManager::GetWindow(uint32_t* size, uint32_t* blockSize) {
  Guard g(m_lock);
  if (size != nullptr) *size = m_windowSize;
  if (blockSize != nullptr) *blockSize = m_blockSize;
  return S_OK;
}

HRESULT CSampleManager::SetOccupyLead(uint32_t lead) {
  Guard g(m_lock);
  // Rounds down, unlike the window size: lead 25 with blocks of 10 gives 20. It uses the block
  // size of this moment, so call SetWindow first; a later SetWindow does not round the lead again.
  m_occupyLead = (lead == kNone || m_blockSize == 0) ? kNone : lead / m_blockSize * m_blockSize;
  return S_OK;
}

HRESULT CSampleManager::GetOccupyLead(uint32_t* out) {
  if (out == nullptr) return E_INVALIDARG;
  Guard g(m_lock);
  *out = m_occupyLead;
  return S_OK;
}

HRESULT CSampleManager::Restart(uint32_t startId, uint32_t headerId) {
  // Declared before the guard and so destroyed after it, which is what releases the objects
  // outside the mutex. Keep this order in every method that drops something.
  Dropped dropped;
  Guard g(m_lock);
  uint32_t start = kNone;
  // The start id moves up to a block boundary: 25 with blocks of 10 gives 30. It stays unset while
  // the block size is 0, so SetWindow has to come before Restart.
  if (startId != kNone && m_blockSize != 0) {
    const uint64_t rounded = (static_cast<uint64_t>(startId) + m_blockSize - 1) / m_blockSize * m_blockSize;
    if (rounded <= kMaxStartId) start = static_cast<uint32_t>(rounded);
  }
  m_startId = start;
  m_currentHeaderId = headerId;
  DropAllPackages(&dropped);
  m_occupiedPackages.clear();
  // With no package stored, no header is referenced any more: every header
  // clock runs from now on, so the headers expire in their time.
  m_headerRefs.clear();
  const uint32_t now = GetTickCount();
  for (auto& [id, entry] : m_headers) {
    // A clock already running keeps its earlier start, so a restart does not lengthen that
    // header's life.
    if (entry.clock == kNone) entry.clock = ClockStart(now);
  }
  return S_OK;
}

HRESULT CSampleManager::Clear() {
  Dropped dropped;
  Guard g(m_lock);
  // Window size, block size and expiry spans survive a clear; the start id, the occupy lead and
  // the current header id go back to their initial values.
  DropAllPackages(&dropped);
  for (auto& [id, entry] : m_headers) dropped.emplace_back(std::move(entry.header));
  m_headers.clear();
  m_occupiedHeaders.clear();
  m_occupiedPackages.clear();
  m_headerRefs.clear();
  m_startId = kNone;
  m_occupyLead = 0;
  m_currentHeaderId = kNone;
  return S_OK;
}

HRESULT CSampleManager::StoreHeader(NewHeader& item, uint32_t now) {
  // The first header stored under an id stays; a later one is refused, not swapped in.
  if (m_headers.count(item.headerId) != 0) return S_FALSE;
  // Packages may arrive before their header. If a stored one already names this id, the header
  // starts with its clock stopped.
  const uint32_t clock = m_headerRefs.count(item.headerId) != 0 ? kNone : ClockStart(now);
  m_headers.emplace(item.headerId, HeaderEntry{std::move(item.header), clock});
  return S_OK;
}

HRESULT CSampleManager::AddHeader(IMediaHeader* header) {
  if (header == nullptr) return E_INVALIDARG;
  NewHeader item{CQKPtr<IMediaHeader>(header), 0};
  const HRESULT hr = header->GetHeaderId(&item.headerId);
  if (hr < 0) return hr;
  Guard g(m_lock);
  return StoreHeader(item, GetTickCount());
}

HRESULT CSampleManager::AddHeaders(IObjectList* list) {
  if (list == nullptr) return E_INVALIDARG;
  std::vector<NewHeader> items;
  const int32_t n = ListCount(list);
  for (int32_t i = 0; i < n; ++i) {
    NewHeader item{};
    // An entry that is no header, or whose id cannot be read, is skipped without failing the
    // batch.
    if (list->GetAt(i, IMediaHeader::Iid(), item.header.PutVoid()) < 0 || !item.header) continue;
    if (item.header->GetHeaderId(&item.headerId) < 0) continue;
    items.push_back(std::move(item));
  }
  Guard g(m_lock);
  const uint32_t now = GetTickCount();
  for (NewHeader& item : items) StoreHeader(item, now);
  return S_OK;
}

HRESULT CSampleManager::StorePackage(NewPackage& item, uint32_t now, Dropped* dropped) {
  // The entry goes in with a null package first, so a duplicate leaves the item's reference where
  // it is. The caller then releases it after unlocking.
  auto [it, inserted] = m_packages.emplace(item.packageId, PackageEntry{nullptr, item.headerId, kNone});
  if (!inserted) return S_FALSE;
  it->second.package = std::move(item.package);
  if (item.packageId < m_startId) {
    // Behind the window already: it expires together with its neighbour above.
    const auto above = std::next(it);
    // With nothing stored above there is no clock to copy, so its own starts now. An unset start
    // id is the highest 32-bit value, so lower ids take this branch as well.
    it->second.clock = above != m_packages.end() ? above->second.clock : ClockStart(now);
  }
  // Counted before the slide, because DropPackage takes one off this count for a package it
  // removes.
  ++m_headerRefs[item.headerId];
  const auto header = m_headers.find(item.headerId);
  // A header named by a stored package must not expire, so its clock stops.
  if (header != m_headers.end()) header->second.clock = kNone;
  Slide(now, dropped);
  return S_OK;
}

HRESULT CSampleManager::AddPackage(IMediaPackage* package) {
  if (package == nullptr) return E_INVALIDARG;
  NewPackage item{CQKPtr<IMediaPackage>(package), 0, 0};
  HRESULT hr = package->GetPackageId(&item.packageId);
  if (hr >= 0) hr = package->GetHeaderId(&item.headerId);
  if (hr < 0) return hr;
  Dropped dropped;
  Guard g(m_lock);
  return StorePackage(item, GetTickCount(), &dropped);
}

HRESULT CSampleManager::AddPackages(IObjectList* list) {
  if (list == nullptr) return E_INVALIDARG;
  std::vector<NewPackage> items;
  const int32_t n = ListCount(list);
  for (int32_t i = 0; i < n; ++i) {
    NewPackage item{};
    if (list->GetAt(i, IMediaPackage::Iid(), item.package.PutVoid()) < 0 || !item.package) continue;
    if (item.package->GetPackageId(&item.packageId) < 0 || item.package->GetHeaderId(&item.headerId) < 0) {
      continue;
    }
    items.push_back(std::move(item));
  }
  Dropped dropped;
  Guard g(m_lock);
  // One tick serves the whole batch, so clocks started by it agree.
  const uint32_t now = GetTickCount();
  for (NewPackage& item : items) StorePackage(item, now, &dropped);
  return S_OK;
}

HRESULT CSampleManager::RemovePackage(IMediaPackage* package) {
  if (package == nullptr) return E_INVALIDARG;
  uint32_t packageId = 0;
  const HRESULT hr = package->GetPackageId(&packageId);
  if (hr < 0) return hr;
  Dropped dropped;
  Guard g(m_lock);
  const auto it = m_packages.find(packageId);
  // The object must match as well as the id: a different package stored under the same id stays,
  // and the answer is S_FALSE.
  if (it == m_packages.end() || it->second.package.Get() != package) return S_FALSE;
  DropPackage(it, GetTickCount(), &dropped);
  return S_OK;
}

void CSampleManager::DropPackage(PackageMap::iterator it, uint32_t now, Dropped* dropped) {
  const auto refs = m_headerRefs.find(it->second.headerId);
  // The entry goes when its count reaches 0, because StoreHeader takes the mere presence of an id
  // here as a reference. From then on the header, if stored, runs towards its expiry.
  if (refs != m_headerRefs.end() && --refs->second == 0) {
    m_headerRefs.erase(refs);
    const auto header = m_headers.find(it->second.headerId);
    if (header != m_headers.end()) header->second.clock = ClockStart(now);
  }
  // Moved out before the erase; otherwise erasing the entry would release the package under the
  // mutex.
  dropped->emplace_back(std::move(it->second.package));
  m_packages.erase(it);
}

void CSampleManager::DropAllPackages(Dropped* dropped) {
  // The header counts are left alone here, so the caller must clear m_headerRefs too, as Restart
  // and Clear do.
  for (auto& [id, entry] : m_packages) dropped->emplace_back(std::move(entry.package));
  m_packages.clear();
}

std::pair<CSampleManager::PackageMap::iterator, CSampleManager::PackageMap::iterator> CSampleManager::PackageRange(
    uint32_t first, uint64_t count) {
  // The end may pass the highest id: first 0xFFFFFFF0 with count 0x20 ends at 0x100000010, which
  // is cut to the end of the map. Narrowing it to 32 bits would give 0x10 instead.
  const uint64_t end = static_cast<uint64_t>(first) + count;
  const auto lo = m_packages.lower_bound(first);
  const auto hi = end > 0xFFFFFFFFu ? m_packages.end() : m_packages.lower_bound(static_cast<uint32_t>(end));
  return {lo, hi};
}

HRESULT CSampleManager::GetHeader(uint32_t headerId, IMediaHeader** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<IMediaHeader> found;
  {
    Guard g(m_lock);
    const auto it = m_headers.find(headerId);
    if (it == m_headers.end()) return E_FAIL;
    found = it->second.header;
  }
  return HandOut(found, out);
}

HRESULT CSampleManager::GetCurrentHeader(IMediaHeader** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<IMediaHeader> found;
  {
    Guard g(m_lock);
    const auto first = m_packages.lower_bound(m_startId);
    // This read also updates state: the header id of the first package at or past the start id is
    // remembered, so it still answers when no such package is left. Until one is seen, the id
    // given to Restart is used.
    if (first != m_packages.end()) m_currentHeaderId = first->second.headerId;
    const auto it = m_headers.find(m_currentHeaderId);
    if (it == m_headers.end()) return E_FAIL;
    found = it->second.header;
  }
  return HandOut(found, out);
}

HRESULT CSampleManager::GetCurrentPackages(IObjectList** out) {
  if (out == nullptr) return E_INVALIDARG;
  std::vector<CQKPtr<IMediaPackage>> items;
  {
    Guard g(m_lock);
    // With start id 30 and blocks of 10 this covers ids 30 to 39. Ids not stored are simply left
    // out, so the list may be short or empty.
    const auto [lo, hi] = PackageRange(m_startId, m_blockSize);
    for (auto it = lo; it != hi; ++it) items.push_back(it->second.package);
  }
  return HandOutList(items, out);
}

HRESULT CSampleManager::GetUnreferencedHeaders(IObjectList** out) {
  if (out == nullptr) return E_INVALIDARG;
  std::vector<CQKPtr<IMediaHeader>> items;
  {
    Guard g(m_lock);
    for (const auto& [id, entry] : m_headers) {
      // A running clock means that no stored package names the header.
      if (entry.clock != kNone) items.push_back(entry.header);
    }
  }
  return HandOutList(items, out);
}

HRESULT CSampleManager::GetPackage(uint32_t packageId, IMediaPackage** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<IMediaPackage> found;
  {
    Guard g(m_lock);
    const auto it = m_packages.find(packageId);
    if (it == m_packages.end()) return E_FAIL;
    found = it->second.package;
  }
  return HandOut(found, out);
}

HRESULT CSampleManager::GetPackages(const IdRange* run, IObjectList** out) {
  if (run == nullptr || out == nullptr) return E_INVALIDARG;
  std::vector<CQKPtr<IMediaPackage>> items;
  {
    Guard g(m_lock);
    const auto [lo, hi] = PackageRange(run->first, run->count);
    for (auto it = lo; it != hi; ++it) items.push_back(it->second.package);
  }
  return HandOutList(items, out);
}

HRESULT CSampleManager::FindPackage(uint32_t packageId, bool following, IMediaPackage** out) {
  if (out == nullptr) return E_INVALIDARG;
  CQKPtr<IMediaPackage> found;
  HRESULT hr = S_OK;
  {
    Guard g(m_lock);
    // With 10 and 20 stored, asking for 15 finds 20 when following and 10 otherwise, both with
    // S_FALSE. Asking for 25 when following, or for 5 when not, fails.
    auto it = m_packages.lower_bound(packageId);
    if (it == m_packages.end() || it->first != packageId) {
      hr = S_FALSE;
      if (!following) {
        // Checked before stepping back, since nothing lies before the first entry; this also
        // covers an empty map.
        if (it == m_packages.begin()) return E_FAIL;
        --it;
      }
      if (it == m_packages.end()) return E_FAIL;
    }
    found = it->second.package;
  }
  HandOut(found, out);
  // Returns the search's own result, so S_FALSE still tells the caller that a neighbour was found
  // instead of the exact id.
  return hr;
}

HRESULT CreateSampleManager(ISampleManager** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = CreatePooled<CSampleManager>().Detach();
  return S_OK;
}
