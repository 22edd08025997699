/*
 * Tests media packages against the packet size and layout read from their ASF header, and removes
 * held packages that fail. Fits and IsSound each fill their own map, by header id, from the sample
 * manager on first use. A failed lookup is remembered like a good one, so an instance asked before
 * a header is stored goes on passing that header's packages. DropHeldMisfits therefore works with
 * a new instance, and must run after the headers are stored.
 */
#include "stravon/session/samples/packetsizecheck.h"

#include "shared/ibuffer.h"
#include "shared/imediaheader.h"
#include "shared/isamplemanager2.h"
#include "shared/istringdictionary.h"
#include "stravon/session/media/asfheaderprep.h"

uint32_t CPacketSizeCheck::PacketSizeOf(IMediaHeader* header) {
  if (header == nullptr) return 0;
  CQKPtr<IQKUnknown> data;
  if (FAILED(header->GetData(data.Put())) || !data) return 0;
  CQKPtr<IBuffer> bytes = data.Query<IBuffer>();
  if (!bytes || bytes->GetData() == nullptr) return 0;
  uint32_t size = 0;
  // A result other than S_OK, even a success code, counts as no fixed size.
  if (GetAsfPacketSize(bytes->GetData(), bytes->GetSize(), &size) != S_OK) return 0;
  return size;
}

uint32_t CPacketSizeCheck::SizeOf(uint32_t headerId) {
  const auto known = m_sizes.find(headerId);
  if (known != m_sizes.end()) return known->second;
  uint32_t size = 0;
  CQKPtr<IMediaHeader> header;
  if (m_samples && SUCCEEDED(m_samples->GetHeader(headerId, header.Put()))) size = PacketSizeOf(header.Get());
  // Zero is stored as well, which spares a repeated lookup for a header that is absent or
  // unreadable.
  m_sizes.emplace(headerId, size);
  return size;
}

bool CPacketSizeCheck::Fits(uint32_t headerId, uint32_t size) {
  const uint32_t packetSize = SizeOf(headerId);
  // With an announced size of 1400, a package of 1399 bytes fails; with 0 every size passes.
  return packetSize == 0 || size == packetSize;
}

bool CPacketSizeCheck::IsSound(uint32_t headerId, const uint8_t* data, uint32_t size) {
  auto known = m_layouts.find(headerId);
  if (known == m_layouts.end()) {
    wmf::AsfLayout layout;
    CQKPtr<IMediaHeader> header;
    CQKPtr<IQKUnknown> payload;
    if (m_samples && SUCCEEDED(m_samples->GetHeader(headerId, header.Put())) && header &&
        SUCCEEDED(header->GetData(payload.Put())) && payload) {
      CQKPtr<IBuffer> bytes = payload.Query<IBuffer>();
      // The layout is reset after a failed read so that no partly filled values are cached and
      // later used to judge packages.
      if (!bytes || bytes->GetData() == nullptr || !wmf::ReadAsfLayout(bytes->GetData(), bytes->GetSize(), &layout))
        layout = wmf::AsfLayout{};
    }
    known = m_layouts.emplace(headerId, layout).first;
  }
  if (known->second.packetSize == 0) return true;
  return wmf::IsSoundAsfPacket(data, size, known->second);
}

namespace {

// The ids of the media headers in the list; entries that are not headers are
// passed over.
std::set<uint32_t> HeaderIdsOf(IObjectList* headers) {
  // The set merges duplicate headers. A null list or a failed count leaves it empty, and
  // DropHeldMisfits then stops before asking for packages.
  std::set<uint32_t> ids;
  int32_t n = 0;
  if (headers == nullptr || FAILED(headers->GetCount(&n))) return ids;
  for (int32_t i = 0; i < n; ++i) {
    CQKPtr<IMediaHeader> header;
    uint32_t id = 0;
    if (SUCCEEDED(headers->GetAt(i, IMediaHeader::Iid(), header.PutVoid())) && header &&
        SUCCEEDED(header->GetHeaderId(&id)))
      ids.insert(id);
  }
  return ids;
}

}  // namespace

uint32_t CPacketSizeCheck::DropHeldMisfits(ISampleManager* samples, IObjectList* headers) {
  if (samples == nullptr) return 0;
  // Removing a stored package needs ISampleManager2; a sample manager
  // without it keeps what it holds, as before the check existed.
  CQKPtr<ISampleManager2> removal;
  if (FAILED(samples->QueryInterface(ISampleManager2::Iid(), removal.PutVoid())) || !removal) return 0;
  const std::set<uint32_t> ids = HeaderIdsOf(headers);
  if (ids.empty()) return 0;
  CPacketSizeCheck check(samples);
  uint32_t dropped = 0;
  // The whole id space in two halves (one run cannot count 2^32 ids).
  const IdRange halves[2] = {{0, 0x80000000u}, {0x80000000u, 0x80000000u}};
  for (const IdRange& half : halves) {
    CQKPtr<IObjectList> held;
    int32_t n = 0;
    // A half that cannot be listed is skipped, and the other is still checked.
    if (FAILED(samples->GetPackages(&half, held.Put())) || !held || FAILED(held->GetCount(&n))) continue;
    for (int32_t i = 0; i < n; ++i) {
      CQKPtr<IMediaPackage> package;
      uint32_t headerId = 0;
      // Packages of headers outside the given list are left alone, even if they would fail.
      if (FAILED(held->GetAt(i, IMediaPackage::Iid(), package.PutVoid())) || !package ||
          FAILED(package->GetHeaderId(&headerId)) || ids.count(headerId) == 0)
        continue;
      CQKPtr<IQKUnknown> payload;
      CQKPtr<IBuffer> bytes;
      if (SUCCEEDED(package->GetData(payload.Put())) && payload) bytes = payload.Query<IBuffer>();
      // A package without readable bytes is treated as size 0, so it fails Fits whenever its
      // header announces a size.
      const uint8_t* data = bytes ? bytes->GetData() : nullptr;
      const uint32_t size = data != nullptr ? bytes->GetSize() : 0;
      // Fits comes first, so a package of the wrong size is rejected without its contents being
      // examined.
      if (check.Fits(headerId, size) && check.IsSound(headerId, data, size)) continue;
      // Only S_OK counts as a removal; after any other result the loop simply moves on.
      if (removal->RemovePackage(package.Get()) == S_OK) ++dropped;
    }
  }
  return dropped;
}
