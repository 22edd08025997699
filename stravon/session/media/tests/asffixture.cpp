/*
 * Supplies media tests with ASF bytes: it generates a file, reads it into memory, cuts it into a
 * header payload and packages, and wraps byte vectors in buffers.
 */
#include "stravon/session/media/tests/asffixture.h"

#include "shared/buffer.h"

namespace mediatest {

size_t FilePropertiesOffset(const std::vector<uint8_t>& header) {
  size_t at = 0;
  size_t size = 0;
  return wmf::asf::FindHeaderChild(header.data(), header.size(), wmf::asf::kFilePropertiesObject, &at, &size) ? at : 0;
}

bool SetPacketSizes(std::vector<uint8_t>* header, uint32_t least, uint32_t most) {
  const size_t fp = FilePropertiesOffset(*header);
  // Offset 0 can mean "not found" because a child object lies behind the Header Object's own head.
  // Without this test the sizes would be written relative to the start of the payload.
  if (fp == 0) return false;
  wmf::asf::PutLe32(header->data() + fp + wmf::asf::kMinPacketSizeAt, least);
  wmf::asf::PutLe32(header->data() + fp + wmf::asf::kMaxPacketSizeAt, most);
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
