#include "stravon/session/media/tests/asffixture.h"

#include <cstring>

#include "shared/buffer.h"

namespace mediatest {

namespace {
const uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
}  // namespace

uint64_t GetLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t FilePropertiesOffset(const std::vector<uint8_t>& header) {
  if (header.size() < 30 + 50) return 0;
  const uint64_t headerSize = GetLe64(header.data() + 16);
  if (headerSize > header.size()) return 0;
  uint64_t at = 30;
  while (at + 24 <= headerSize) {
    const uint64_t size = GetLe64(header.data() + at + 16);
    if (size < 24 || size > headerSize - at) return 0;
    if (std::memcmp(header.data() + at, kFilePropertiesGuid, 16) == 0) return static_cast<size_t>(at);
    at += size;
  }
  return 0;
}

bool SetPacketSizes(std::vector<uint8_t>* header, uint32_t least, uint32_t most) {
  const size_t fp = FilePropertiesOffset(*header);
  if (fp == 0) return false;
  for (int i = 0; i < 4; ++i) {
    (*header)[fp + 92 + i] = static_cast<uint8_t>(least >> (8 * i));
    (*header)[fp + 96 + i] = static_cast<uint8_t>(most >> (8 * i));
  }
  return true;
}

bool MakeAsfParts(AsfParts* parts, const wmftest::MediaSpec& spec) {
  wmftest::TempDir dir;
  const std::string path = wmftest::GenerateAsf(dir.Path(), spec);
  if (path.empty()) return false;
  return SplitAsf(wmftest::ReadFileBytes(path), parts);
}

CQKPtr<IBuffer> BufferOf(const std::vector<uint8_t>& bytes) {
  IBuffer* b = nullptr;
  MakeBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &b);
  return CQKPtr<IBuffer>::Adopt(b);
}

}  // namespace mediatest
