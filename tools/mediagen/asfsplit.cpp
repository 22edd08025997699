#include "tools/mediagen/asfsplit.h"

#include <cstring>

namespace mediagen {

namespace {
const uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// The Data Object's own header before its packets.
constexpr uint64_t kDataObjectHeader = 50;

uint64_t GetLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

size_t FilePropertiesOffset(const std::vector<uint8_t>& header) {
  if (header.size() < 30 + kDataObjectHeader) return 0;
  const uint64_t headerSize = GetLe64(header.data() + 16);
  if (headerSize > header.size()) return 0;
  uint64_t at = 30;
  while (at + 24 <= headerSize) {
    const uint64_t size = GetLe64(header.data() + at + 16);
    if (size < 24 || size > headerSize - at) return 0;
    // The packet sizes sit at 92..99 of the object.
    if (std::memcmp(header.data() + at, kFilePropertiesGuid, 16) == 0) return size >= 100 ? at : 0;
    at += size;
  }
  return 0;
}

}  // namespace

bool SplitAsf(const std::vector<uint8_t>& file, AsfParts* parts) {
  if (parts == nullptr || file.size() < 30 + kDataObjectHeader) return false;
  const uint64_t headerSize = GetLe64(file.data() + 16);
  if (headerSize > file.size() - kDataObjectHeader) return false;
  std::vector<uint8_t> header(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(headerSize + kDataObjectHeader));
  const size_t fp = FilePropertiesOffset(header);
  if (fp == 0) return false;
  uint32_t packetSize = 0;
  std::memcpy(&packetSize, header.data() + fp + 92, 4);
  if (packetSize == 0) return false;
  const uint64_t dataObjectSize = GetLe64(file.data() + headerSize + 16);
  const uint64_t room = file.size() - headerSize;
  const uint64_t end = dataObjectSize < kDataObjectHeader || dataObjectSize > room ? file.size() : headerSize + dataObjectSize;
  parts->file = file;
  parts->header = std::move(header);
  parts->packages.clear();
  for (uint64_t at = headerSize + kDataObjectHeader; at < end && end - at >= packetSize; at += packetSize) {
    parts->packages.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                                 file.begin() + static_cast<std::ptrdiff_t>(at + packetSize));
  }
  return !parts->packages.empty();
}

}  // namespace mediagen
