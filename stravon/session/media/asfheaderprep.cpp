#include "stravon/session/media/asfheaderprep.h"

#include <cstring>
#include <vector>

#include "shared/buffer.h"

namespace {

using Guid16 = uint8_t[16];

// 75B22630-668E-11CF-A6D9-00AA0062CE6C as it stands in a file.
constexpr Guid16 kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 75B22636-668E-11CF-A6D9-00AA0062CE6C
constexpr Guid16 kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 8CABDCA1-A947-11CF-8EE4-00C00C205365
constexpr Guid16 kFilePropertiesObject = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

constexpr uint64_t kObjectHeaderSize = 24;      // GUID and 64-bit size
constexpr uint64_t kHeaderObjectFixedSize = 30;  // plus child count and two reserved bytes
constexpr uint64_t kFilePropertiesMinSize = 104;

// Offsets inside the File Properties Object.
constexpr size_t kFpFileSize = 40;
constexpr size_t kFpDataPackets = 56;
constexpr size_t kFpPlayDuration = 64;
constexpr size_t kFpSendDuration = 72;
constexpr size_t kFpFlags = 88;
constexpr size_t kFpMinPacketSize = 92;
constexpr size_t kFpMaxPacketSize = 96;
// Offsets inside the Data Object's header.
constexpr size_t kDoSize = 16;
constexpr size_t kDoTotalPackets = 40;

uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
bool IsGuid(const uint8_t* p, const Guid16& g) { return std::memcmp(p, g, sizeof g) == 0; }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The offset of the File Properties Object in a header payload, after the
// checks both readers of a header need: a Header Object whose size plus 50
// is `size`, followed by a Data Object, holding a File Properties Object of
// at least 104 bytes among child objects that all lie inside it.
HRESULT FindFileProperties(const uint8_t* data, uint32_t size, uint64_t* offset) {
  if (size < kHeaderObjectFixedSize + kAsfDataObjectHeaderSize) return E_UNEXPECTED;
  if (!IsGuid(data, kHeaderObject)) return E_UNEXPECTED;
  const uint64_t headerSize = Get64(data + 16);
  // The header size and the payload size must agree exactly; compared in 64
  // bits so no header size can wrap around the sum.
  if (headerSize < kHeaderObjectFixedSize || headerSize > size ||
      headerSize + kAsfDataObjectHeaderSize != static_cast<uint64_t>(size)) {
    return E_UNEXPECTED;
  }
  if (!IsGuid(data + headerSize, kDataObject)) return E_UNEXPECTED;

  // Each child must lie whole inside the Header Object and be at least an
  // object header long, so the walk always moves on and ends.
  uint64_t at = kHeaderObjectFixedSize;
  while (at + kObjectHeaderSize <= headerSize) {
    const uint64_t childSize = Get64(data + at + 16);
    if (childSize < kObjectHeaderSize || childSize > headerSize - at) return E_UNEXPECTED;
    if (IsGuid(data + at, kFilePropertiesObject)) {
      if (childSize < kFilePropertiesMinSize) return E_UNEXPECTED;
      *offset = at;
      return S_OK;
    }
    at += childSize;
  }
  return E_UNEXPECTED;
}

}  // namespace

HRESULT PrepareAsfHeader(const uint8_t* data, uint32_t size, IBuffer** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (data == nullptr) return E_INVALIDARG;
  uint64_t fileProperties = 0;
  const HRESULT hr = FindFileProperties(data, size, &fileProperties);
  if (FAILED(hr)) return hr;
  const uint64_t headerSize = Get64(data + 16);

  std::vector<uint8_t> copy(data, data + size);
  uint8_t* fp = copy.data() + fileProperties;
  fp[kFpFlags] = static_cast<uint8_t>(fp[kFpFlags] & ~0x03u);  // neither broadcast nor seekable
  Put64(fp + kFpFileSize, kEndlessAsfSize);
  Put64(fp + kFpPlayDuration, kEndlessAsfSize);
  Put64(fp + kFpSendDuration, kEndlessAsfSize);
  Put64(fp + kFpDataPackets, kEndlessAsfPacketCount);
  uint8_t* dataObject = copy.data() + headerSize;
  Put64(dataObject + kDoSize, kEndlessAsfSize - headerSize);
  Put64(dataObject + kDoTotalPackets, kEndlessAsfPacketCount);
  return MakeBuffer(copy.data(), size, out);
}

HRESULT GetAsfPacketSize(const uint8_t* data, uint32_t size, uint32_t* packetSize) {
  if (packetSize == nullptr) return E_INVALIDARG;
  *packetSize = 0;
  if (data == nullptr) return E_INVALIDARG;
  uint64_t fileProperties = 0;
  const HRESULT hr = FindFileProperties(data, size, &fileProperties);
  if (FAILED(hr)) return hr;
  const uint32_t least = Get32(data + fileProperties + kFpMinPacketSize);
  const uint32_t most = Get32(data + fileProperties + kFpMaxPacketSize);
  if (least == 0 || least != most) return S_FALSE;
  *packetSize = least;
  return S_OK;
}
