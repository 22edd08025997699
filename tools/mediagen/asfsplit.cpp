/*
 * Cuts a file held in memory by the sizes written in it, checking each size against the file's
 * length before using it as an offset. The packet size comes from the File Properties Object,
 * which is looked up in the header copy.
 */
#include "tools/mediagen/asfsplit.h"

#include "platform/wmf/asfobjects.h"

namespace mediagen {

namespace {

namespace asf = wmf::asf;
using asf::kDataHeadSize;
using asf::Le64;

// The File Properties Object among the header's child objects, large
// enough to hold the packet sizes; 0 when there is none.
size_t FilePropertiesOffset(const std::vector<uint8_t>& header) {
  size_t at = 0;
  size_t size = 0;
  const bool found = asf::FindHeaderChild(header.data(), header.size(), asf::kFilePropertiesObject, &at, &size);
  // An offset of 0 can stand for "none" because a child object lies behind the header's own head.
  return found && size >= asf::kMaxPacketSizeAt + 4 ? at : 0;
}

}  // namespace

bool SplitAsf(const std::vector<uint8_t>& file, AsfParts* parts) {
  if (parts == nullptr || file.size() < asf::kHeaderHeadSize + kDataHeadSize) return false;
  const uint64_t headerSize = Le64(file.data() + asf::kObjectSizeAt);
  // The length check above keeps this subtraction from wrapping, and passing here means that the
  // Data Object's head lies wholly inside the file.
  if (headerSize > file.size() - kDataHeadSize) return false;
  std::vector<uint8_t> header(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(headerSize + kDataHeadSize));
  const size_t fp = FilePropertiesOffset(header);
  if (fp == 0) return false;
  const uint32_t packetSize = asf::Le32(header.data() + fp + asf::kMinPacketSizeAt);
  if (packetSize == 0) return false;
  const uint64_t dataObjectSize = Le64(file.data() + headerSize + asf::kObjectSizeAt);
  const uint64_t room = file.size() - headerSize;
  // A Data Object size smaller than its own head or larger than the rest of the file is not used;
  // the packets then run to the file's end.
  const uint64_t end = dataObjectSize < kDataHeadSize || dataObjectSize > room ? file.size() : headerSize + dataObjectSize;
  parts->file = file;
  parts->header = std::move(header);
  parts->packages.clear();
  // With a 1000-byte file, a 350-byte header and 250-byte packets, packets start at 400 and 650;
  // the 100 bytes left at 900 are dropped.
  for (uint64_t at = headerSize + kDataHeadSize; at < end && end - at >= packetSize; at += packetSize) {
    parts->packages.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                 file.begin() + static_cast<std::ptrdiff_t>(at + packetSize));
  }
  return !parts->packages.empty();
}

}  // namespace mediagen
