/*
 * Presents an ASF header and the packages received after it as one read-only, seekable IStream
 * that grows while it is read. SetHeader must succeed before packages are accepted; they then come
 * in through AppendPackage, or are pulled from the sample manager when a read or seek runs past
 * the last one. m_packages is keyed by absolute stream offset, and the reader stands at m_position
 * plus m_offset, where end() means inside the header. Read and Seek poll in rounds that release
 * m_lock in between, and Close ends their wait.
 */
#include "stravon/session/media/receivedstream.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/com/objbase.h"
#include "platform/win32/sync.h"
#include "shared/pooled.h"
#include "stravon/session/media/asfheaderprep.h"

namespace {

constexpr ULONG kCopyChunk = 4096;
constexpr DWORD kStatMode = STGM_DELETEONRELEASE | STGM_CREATE | STGM_SHARE_DENY_NONE;

// The IBuffer view of a payload; null when it has none.
CQKPtr<IBuffer> BufferOf(IQKUnknown* data) {
  CQKPtr<IBuffer> buffer;
  if (data == nullptr) return buffer;
  IBuffer* b = nullptr;
  if (SUCCEEDED(data->QueryInterface(IBuffer::Iid(), reinterpret_cast<void**>(&b))) && b != nullptr) {
    buffer = CQKPtr<IBuffer>::Adopt(b);
  }
  return buffer;
}

}  // namespace

CReceivedStream* CReceivedStream::Create() { return new CPooledObject<CReceivedStream>(); }

HRESULT CReceivedStream::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream)) {
    AddRef();
    *object = static_cast<IStream*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Caller holds m_lock. The reader leaves the map first, since clearing it invalidates an iterator
// to a package; end() with offset 0 is also the start of the header.
void CReceivedStream::ClearLocked() {
  m_position = m_packages.end();
  m_offset = 0;
  m_header = nullptr;
  m_packages.clear();
  m_position = m_packages.end();
  m_sampleManager = nullptr;
  std::memset(&m_record, 0, sizeof m_record);
  std::memset(&m_stat, 0, sizeof m_stat);
  m_limits = WmvStreamLimits{};
  m_packetSize = 0;
  m_skipping = false;
  m_skippedId = 0;
  m_misfits = 0;
}

void CReceivedStream::Clear() {
  // Released outside the lock: a package or manager may go back to its pool.
  PackageMap packages;
  CQKPtr<IBuffer> header;
  CQKPtr<ISampleManager> manager;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // m_position may now point into the local map; ClearLocked resets it before the lock is
    // released.
    packages.swap(m_packages);
    header = std::move(m_header);
    manager = std::move(m_sampleManager);
    ClearLocked();
  }
}

void CReceivedStream::Close() {
  // Set before Clear takes the lock: a SetHeader that missed the flag is wiped by Clear, a later
  // one sees it and refuses. A waiting Read or Seek finds no header in its next round and stops.
  m_closed.store(true);
  Clear();
}

void CReceivedStream::TouchLocked() { CoFileTimeNow(&m_stat.atime); }

HRESULT CReceivedStream::SetHeader(ISampleManager* sampleManager, const ChannelRecord* record,
                                   IQKUnknown* headerData) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Null data without a header changes nothing. With one, the stream is cleared and E_UNEXPECTED
  // follows below; a header that fails preparation also leaves the stream empty.
  if (headerData == nullptr && !m_header) return S_FALSE;
  ClearLocked();
  if (m_closed.load()) return E_UNEXPECTED;
  CQKPtr<IBuffer> payload = BufferOf(headerData);
  if (!payload) return E_UNEXPECTED;
  IBuffer* prepared = nullptr;
  const HRESULT hr = PrepareAsfHeader(payload->GetData(), payload->GetSize(), &prepared);
  if (FAILED(hr)) return hr;
  m_header = CQKPtr<IBuffer>::Adopt(prepared);
  // Read from the payload: the prepared copy patches other fields only.
  // A header whose packets vary in size gives 0 and holds no package to a size.
  uint32_t packetSize = 0;
  if (GetAsfPacketSize(payload->GetData(), payload->GetSize(), &packetSize) == S_OK) m_packetSize = packetSize;
  // Must precede the limits, which are computed from m_record; without a record that is the zeroed
  // one left by ClearLocked.
  if (record != nullptr) m_record = *record;
  m_limits = ComputeWmvStreamLimits(ChannelRecordUInt32(m_record, CRO_WINDOW_SIZE));
  // Without a manager every pull fails, and the stream grows through AppendPackage alone.
  if (sampleManager != nullptr) {
    sampleManager->AddRef();
    m_sampleManager = CQKPtr<ISampleManager>::Adopt(sampleManager);
  }
  m_stat.type = STGTY_STREAM;
  m_stat.cbSize.QuadPart = kEndlessAsfSize;
  CoFileTimeNow(&m_stat.ctime);
  m_stat.mtime = m_stat.ctime;
  m_stat.atime = m_stat.ctime;
  m_stat.grfMode = kStatMode;
  m_stat.clsid = GUID_NULL;
  return S_OK;
}

// Keeps the highest refused id, so the next pull asks beyond it instead of finding the same
// package again.
void CReceivedStream::PassOverLocked(uint32_t packageId) {
  if (!m_skipping || packageId > m_skippedId) {
    m_skipping = true;
    m_skippedId = packageId;
  }
}

bool CReceivedStream::FitsLocked(uint32_t packageId, IBuffer* data) {
  if (m_packetSize == 0 || data->GetSize() == m_packetSize) return true;
  ++m_misfits;
  PassOverLocked(packageId);
  return false;
}

HRESULT CReceivedStream::AppendLocked(uint32_t packageId, IBuffer* data) {
  if (!m_header || m_closed.load()) return E_UNEXPECTED;
  // Ids must rise: after 7, another 7 or a 6 gets S_FALSE. A 9 is taken, and an 8 that comes later
  // is then refused as well.
  if (!m_packages.empty() && std::prev(m_packages.end())->second.id >= packageId) return S_FALSE;
  if (data == nullptr) return E_INVALIDARG;
  // Checked before the buffer makes room: a refused package drops nothing.
  if (!FitsLocked(packageId, data)) return E_INVALIDARG;
  // A package without bytes adds nothing to the stream: it is passed over
  // (kept, it would take the offset of the package after it).
  if (data->GetSize() == 0) {
    PassOverLocked(packageId);
    return S_FALSE;
  }
  // With a cap of 10 an eleventh package still goes in. The twelfth is denied while the reader is
  // among the packages, which reading on will trim; while the reader is in the header, the oldest
  // is dropped instead.
  const uint64_t cap = static_cast<uint64_t>(m_limits.expired) + m_limits.normal;
  if (m_packages.size() > cap) {
    if (m_position != m_packages.end()) return E_ACCESSDENIED;
    m_packages.erase(m_packages.begin());
  }
  // Offsets continue from the last kept package, so dropping old ones shifts nothing. A 500-byte
  // header and 100-byte packages give the keys 500, 600, 700.
  uint64_t offset = m_header->GetSize();
  if (!m_packages.empty()) {
    const auto& last = *std::prev(m_packages.end());
    offset = last.first + last.second.data->GetSize();
  }
  Entry entry;
  entry.id = packageId;
  data->AddRef();
  entry.data = CQKPtr<IBuffer>::Adopt(data);
  const bool atHeader = m_position == m_packages.end();
  m_packages.emplace(offset, std::move(entry));
  if (atHeader) m_position = m_packages.end();
  TouchLocked();
  return S_OK;
}

// The state and id tests come before the buffer test, so a missing header or a known id is
// reported as such even when the data has no buffer.
HRESULT CReceivedStream::AppendPackage(uint32_t packageId, IQKUnknown* data) {
  CQKPtr<IBuffer> buffer = BufferOf(data);
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_header || m_closed.load()) return E_UNEXPECTED;
  if (!m_packages.empty() && std::prev(m_packages.end())->second.id >= packageId) return S_FALSE;
  if (!buffer) return E_INVALIDARG;
  return AppendLocked(packageId, buffer.Get());
}

// Pulls one package under the caller's lock; S_OK means it is now the last entry. Callers have the
// reader on a package, so a full buffer answers E_ACCESSDENIED and drops nothing.
HRESULT CReceivedStream::FetchNextLocked() {
  if (!m_sampleManager) return E_ACCESSDENIED;
  if (!m_header || m_packages.empty()) return E_UNEXPECTED;
  for (uint32_t misfits = 0; misfits < kMaxMisfitsPerPull; ++misfits) {
    // After the last package, or after the packages refused beyond it.
    uint32_t lastId = std::prev(m_packages.end())->second.id;
    // With 7 the last one kept and 8 and 9 refused, the search starts at 10.
    if (m_skipping && m_skippedId > lastId) lastId = m_skippedId;
    if (lastId == 0xFFFFFFFFu) return E_FAIL;  // no id above the last one
    IMediaPackage* found = nullptr;
    HRESULT hr = m_sampleManager->FindPackage(lastId + 1, true, &found);
    if (FAILED(hr)) return hr;
    if (found == nullptr) return E_FAIL;
    CQKPtr<IMediaPackage> package = CQKPtr<IMediaPackage>::Adopt(found);
    uint32_t id = 0;
    hr = package->GetPackageId(&id);
    if (FAILED(hr)) return hr;
    if (id <= lastId) return E_FAIL;  // a manager that answers out of order ends the pull
    IQKUnknown* raw = nullptr;
    hr = package->GetData(&raw);
    if (FAILED(hr)) return hr;
    CQKPtr<IQKUnknown> data = CQKPtr<IQKUnknown>::Adopt(raw);
    CQKPtr<IBuffer> buffer = BufferOf(data.Get());
    if (!buffer) return E_INVALIDARG;
    hr = AppendLocked(id, buffer.Get());
    // Refused for its size or empty: on to the next id.
    if (hr != E_INVALIDARG && hr != S_FALSE) return hr;
  }
  return E_FAIL;
}

// A reader 50 bytes into the package keyed 600 is at 650. In the header m_offset is already
// absolute.
uint64_t CReceivedStream::PositionLocked() const {
  if (m_position == m_packages.end()) return m_offset;
  return m_position->first + m_offset;
}

// Leaves at most m_limits.expired packages behind the reader for seeking back. With a limit of 3
// and the reader on the fifth package, four lie behind it and one goes. Only packages before the
// reader are erased, so m_position stays valid.
void CReceivedStream::TrimLocked() {
  if (m_packages.size() < m_limits.expired) return;
  size_t before = static_cast<size_t>(std::distance(m_packages.begin(), m_position));
  while (before > m_limits.expired) {
    m_packages.erase(m_packages.begin());
    --before;
  }
}

// One round of Read: copies what is at hand and returns the byte count, possibly 0, or kNothing
// without a header or package. Even header bytes are held back until a package exists.
int64_t CReceivedStream::ReadStep(uint8_t* buffer, uint32_t count) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_header || m_packages.empty()) return kNothing;
  const PackageMap::iterator start = m_position;
  uint32_t copied = 0;
  if (m_position == m_packages.end()) {
    const uint32_t headerSize = m_header->GetSize();
    if (m_offset < headerSize) {
      const uint32_t n = std::min(count, headerSize - m_offset);
      std::memcpy(buffer, m_header->GetData() + m_offset, n);
      m_offset += n;
      copied += n;
    }
    if (m_offset >= headerSize) {
      m_position = m_packages.begin();
      m_offset = 0;
      // Packages were dropped before the reader came: the bytes after the
      // header are not the first package's, so this round ends here.
      if (copied > 0 && copied < count && m_position->first != headerSize) {
        TouchLocked();
        return copied;
      }
    }
  }
  while (copied < count && m_position != m_packages.end()) {
    IBuffer* data = m_position->second.data.Get();
    const uint32_t size = data->GetSize();
    if (m_offset < size) {
      const uint32_t n = std::min(count - copied, size - m_offset);
      std::memcpy(buffer + copied, data->GetData() + m_offset, n);
      m_offset += n;
      copied += n;
    }
    // A used-up package is left only when more bytes are wanted, so a read ending on its last byte
    // parks there and the next read moves on. The pull's result is not needed: whether a successor
    // exists now decides.
    if (m_offset >= size && copied < count) {
      if (std::next(m_position) == m_packages.end()) FetchNextLocked();
      if (std::next(m_position) == m_packages.end()) break;  // stays at the end of the last one
      ++m_position;
      m_offset = 0;
    }
  }
  if (m_position != start) TrimLocked();
  if (copied > 0) TouchLocked();
  return copied;
}

// Blocks until count bytes are in, the stream closes or ReadStep reports kNothing. The sleep is
// outside the lock so that AppendPackage can get in. An early end with some bytes is a short read
// with S_OK; without any it is E_FAIL.
HRESULT CReceivedStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (read != nullptr) *read = 0;
  if (count == 0) return E_FAIL;
  if (buffer == nullptr) return STG_E_INVALIDPOINTER;
  auto* out = static_cast<uint8_t*>(buffer);
  ULONG total = 0;
  for (;;) {
    const int64_t got = ReadStep(out + total, count - total);
    if (got < 0) break;
    total += static_cast<ULONG>(got);
    if (total >= count || m_closed.load()) break;
    Sleep(kPollMs);
  }
  if (read != nullptr) *read = total;
  return total == 0 ? E_FAIL : S_OK;
}

HRESULT CReceivedStream::Write(const void*, ULONG, ULONG* written) {
  if (written != nullptr) *written = 0;
  return STG_E_ACCESSDENIED;
}

// One round of Seek: goes as near to the target as kept and pulled packages allow and returns the
// offset reached. kNoPosition means the reader has not moved.
uint64_t CReceivedStream::SeekStep(uint64_t target) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_header || m_packages.empty()) return kNoPosition;
  if (target < m_header->GetSize()) {
    m_position = m_packages.end();
    m_offset = static_cast<uint32_t>(target);
    return target;
  }
  for (;;) {
    // With 100-byte packages at 500, 600 and 700, target 650 finds 700 and steps back to 600,
    // offset 50. Target 1000 stops at 800, the end of the last package, and pulls from there.
    auto it = m_packages.upper_bound(target);
    if (it == m_packages.begin()) return kNoPosition;  // before the oldest kept package
    --it;
    const uint64_t start = it->first;
    const uint32_t size = it->second.data->GetSize();
    const PackageMap::iterator was = m_position;
    m_position = it;
    m_offset = static_cast<uint32_t>(std::min<uint64_t>(target - start, size));
    // Done before the pull below, so that packages left behind make room for the fetched one.
    if (m_position != was) TrimLocked();
    if (target - start <= size) return start + m_offset;
    if (FAILED(FetchNextLocked())) return PositionLocked();
  }
}

HRESULT CReceivedStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  uint64_t current = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_header || m_packages.empty()) return STG_E_ACCESSDENIED;
    current = PositionLocked();
  }
  uint64_t target = 0;
  switch (origin) {
    case STREAM_SEEK_SET:
      if (move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
      target = static_cast<uint64_t>(move.QuadPart);
      break;
    case STREAM_SEEK_CUR:
      if (move.QuadPart == 0) return S_FALSE;
      // Negated in two steps so the most negative move cannot overflow: -5 gives 4 + 1 = 5,
      // refused when current is 3. Below, the unsigned sum wraps to the right place: 100 and -5
      // give 95.
      if (move.QuadPart < 0 && static_cast<uint64_t>(-(move.QuadPart + 1)) + 1 > current) {
        return STG_E_INVALIDFUNCTION;
      }
      target = current + static_cast<uint64_t>(move.QuadPart);
      break;
    case STREAM_SEEK_END:
      return STG_E_INVALIDPOINTER;
    default:
      return STG_E_INVALIDFLAG;
  }
  // Waits for data up to the target to arrive. A seek cut short still returns S_OK, and
  // newPosition then tells how far it came.
  uint64_t reached = current;
  for (;;) {
    const uint64_t at = SeekStep(target);
    if (at == kNoPosition) break;
    reached = at;
    if (at == target || m_closed.load()) break;
    Sleep(kPollMs);
  }
  if (newPosition != nullptr) newPosition->QuadPart = reached;
  return S_OK;
}

HRESULT CReceivedStream::SetSize(ULARGE_INTEGER) { return STG_E_INVALIDFUNCTION; }
HRESULT CReceivedStream::Commit(DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT CReceivedStream::Revert() { return STG_E_INVALIDFUNCTION; }
HRESULT CReceivedStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT CReceivedStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
HRESULT CReceivedStream::Clone(IStream** copy) {
  if (copy != nullptr) *copy = nullptr;
  return STG_E_INVALIDFUNCTION;
}

HRESULT CReceivedStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                ULARGE_INTEGER* written) {
  if (target == nullptr) return STG_E_INVALIDPOINTER;
  uint8_t chunk[kCopyChunk];
  uint64_t left = count.QuadPart;
  uint64_t totalRead = 0;
  uint64_t totalWritten = 0;
  HRESULT hr = S_OK;
  // A count of 10000 goes as 4096, 4096 and 1808 bytes. Each Read may block until its chunk is
  // full, so the copy can last as long as the data takes to arrive.
  while (left > 0) {
    const ULONG want = static_cast<ULONG>(std::min<uint64_t>(left, kCopyChunk));
    ULONG got = 0;
    hr = Read(chunk, want, &got);
    totalRead += got;
    if (FAILED(hr) || got == 0) break;
    ULONG put = 0;
    hr = target->Write(chunk, got, &put);
    totalWritten += std::min(put, got);
    if (FAILED(hr) || put < got) break;
    left -= got;
  }
  if (read != nullptr) read->QuadPart = totalRead;
  if (written != nullptr) written->QuadPart = totalWritten;
  // Running out of stream bytes ends the copy; it is not a failure of it.
  return (FAILED(hr) && totalRead == 0 && count.QuadPart != 0) ? hr : S_OK;
}

HRESULT CReceivedStream::Stat(STATSTG* record, DWORD flag) {
  if (record == nullptr) return STG_E_INVALIDPOINTER;
  if (flag != STATFLAG_DEFAULT && flag != STATFLAG_NONAME) return STG_E_INVALIDFUNCTION;
  wchar_t* name = nullptr;
  // Allocated before the lock is taken; by COM's rule the caller frees it with CoTaskMemFree.
  if (flag == STATFLAG_DEFAULT) {
    name = static_cast<wchar_t*>(CoTaskMemAlloc(sizeof(wchar_t)));
    if (name == nullptr) return E_OUTOFMEMORY;
    name[0] = L'\0';
  }
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  *record = m_stat;
  record->pwcsName = name;
  return S_OK;
}

HRESULT CReceivedStream::IsReady(bool* ready) {
  if (ready == nullptr) return E_INVALIDARG;
  *ready = false;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_header || m_packages.empty()) return S_FALSE;
  const size_t count = m_packages.size();
  if (count < m_limits.total) return S_OK;
  // Reached only with m_limits.total packages held. If m_limits.more is 5, a reader still in the
  // header needs 6 packages, while one on a package needs 5 from there on, its own included.
  if (m_position == m_packages.end()) {
    *ready = count > m_limits.more;
  } else {
    *ready = static_cast<size_t>(std::distance(m_position, m_packages.end())) >= m_limits.more;
  }
  return S_OK;
}

size_t CReceivedStream::PackageCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_packages.size();
}
uint64_t CReceivedStream::Position() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return PositionLocked();
}
WmvStreamLimits CReceivedStream::Limits() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_limits;
}
uint32_t CReceivedStream::PacketSize() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_packetSize;
}
uint32_t CReceivedStream::MisfitCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_misfits;
}
