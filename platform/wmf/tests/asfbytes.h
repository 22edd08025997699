// Test support over the ASF object unit: small header payloads built from
// objects, and the edits that hostile headers are made with (finding and
// renaming objects by their GUID).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/wmf/asfobjects.h"

namespace wmftest {

using AsfBytes = std::vector<uint8_t>;

// A File Properties Object whose minimum and maximum data packet sizes are
// both `packetSize`; every other field 0.
inline AsfBytes AsfFilePropertiesObject(uint32_t packetSize) {
  namespace asf = wmf::asf;
  AsfBytes o(asf::kFilePropertiesSize, 0);
  std::memcpy(o.data(), asf::kFilePropertiesObject, sizeof asf::kFilePropertiesObject);
  asf::PutLe64(o.data() + asf::kObjectSizeAt, o.size());
  asf::PutLe32(o.data() + asf::kMinPacketSizeAt, packetSize);
  asf::PutLe32(o.data() + asf::kMaxPacketSizeAt, packetSize);
  return o;
}

// The smallest Stream Properties Object, for stream `number`, of no stream
// type (all zero).
inline AsfBytes AsfStreamPropertiesObject(uint8_t number) {
  namespace asf = wmf::asf;
  AsfBytes o(asf::kStreamPropertiesSize, 0);
  std::memcpy(o.data(), asf::kStreamPropertiesObject, sizeof asf::kStreamPropertiesObject);
  asf::PutLe64(o.data() + asf::kObjectSizeAt, o.size());
  o[asf::kStreamFlagsAt] = number;
  return o;
}

// A Stream Properties Object for video stream `number` compressed as
// `fourcc`: its type-specific data an image head and a bitmap info header
// (its size and compression set, every other field 0).
inline AsfBytes AsfVideoStreamPropertiesObject(uint8_t number, uint32_t fourcc) {
  namespace asf = wmf::asf;
  constexpr size_t kBitmapInfoSize = 40;
  constexpr size_t kImageHeadSize = asf::kVideoCompressionAt - 16;
  AsfBytes o = AsfStreamPropertiesObject(number);
  o.resize(asf::kTypeSpecificAt + kImageHeadSize + kBitmapInfoSize, 0);
  asf::PutLe64(o.data() + asf::kObjectSizeAt, o.size());
  std::memcpy(o.data() + asf::kStreamTypeAt, asf::kVideoMedia, sizeof asf::kVideoMedia);
  asf::PutLe32(o.data() + asf::kTypeSpecificLengthAt, static_cast<uint32_t>(kImageHeadSize + kBitmapInfoSize));
  asf::PutLe32(o.data() + asf::kTypeSpecificAt + kImageHeadSize, kBitmapInfoSize);
  asf::PutLe32(o.data() + asf::kTypeSpecificAt + asf::kVideoCompressionAt, fourcc);
  return o;
}

// A header payload: a Header Object holding `children` in their order,
// then the Data Object's 50-byte head (file id and counts 0).
inline AsfBytes AsfHeaderPayload(const std::vector<AsfBytes>& children) {
  namespace asf = wmf::asf;
  AsfBytes h(asf::kHeaderHeadSize, 0);
  std::memcpy(h.data(), asf::kHeaderObject, sizeof asf::kHeaderObject);
  for (const AsfBytes& child : children) h.insert(h.end(), child.begin(), child.end());
  asf::PutLe64(h.data() + asf::kObjectSizeAt, h.size());
  asf::PutLe32(h.data() + asf::kHeaderObjectCountAt, static_cast<uint32_t>(children.size()));
  const size_t dataAt = h.size();
  h.resize(dataAt + asf::kDataHeadSize, 0);
  std::memcpy(h.data() + dataAt, asf::kDataObject, sizeof asf::kDataObject);
  asf::PutLe64(h.data() + dataAt + asf::kObjectSizeAt, asf::kDataHeadSize);
  return h;
}

// Every place the 16 bytes of `guid` stand in the first `size` bytes at
// `bytes`, objects or not.
inline std::vector<size_t> FindAsfGuid(const uint8_t* bytes, size_t size, const wmf::asf::Guid& guid) {
  std::vector<size_t> at;
  for (size_t i = 0; i + sizeof guid <= size; ++i)
    if (wmf::asf::Is(bytes + i, guid)) at.push_back(i);
  return at;
}
inline std::vector<size_t> FindAsfGuid(const AsfBytes& bytes, const wmf::asf::Guid& guid) {
  return FindAsfGuid(bytes.data(), bytes.size(), guid);
}

// Renames every object with `guid` in the first `size` bytes at `bytes` to
// one nobody knows (its first byte inverted); how many were renamed.
inline size_t RenameAsfObjects(uint8_t* bytes, size_t size, const wmf::asf::Guid& guid) {
  const std::vector<size_t> at = FindAsfGuid(bytes, size, guid);
  for (size_t i : at) bytes[i] ^= 0xFF;
  return at.size();
}

// The header payload with every Stream Properties Object renamed: it still
// passes the received stream's checks, but a reader finds no stream in it.
inline AsfBytes AsfWithoutStreams(AsfBytes header) {
  RenameAsfObjects(header.data(), header.size(), wmf::asf::kStreamPropertiesObject);
  return header;
}

}  // namespace wmftest
