#include "stravon/session/media/asfheaderprep.h"

#include <vector>

#include "platform/wmf/asfobjects.h"
#include "shared/buffer.h"

namespace {

namespace asf = wmf::asf;

// The offset of the File Properties Object in a header payload, after the
// checks both readers of a header need: a Header Object whose size plus 50
// is `size`, followed by a Data Object, holding a File Properties Object of
// at least 104 bytes among child objects that all lie inside it.
HRESULT FindFileProperties(const uint8_t* data, uint32_t size, uint64_t* offset) {
  if (size < asf::kHeaderHeadSize + kAsfDataObjectHeaderSize) return E_UNEXPECTED;
  if (!asf::Is(data, asf::kHeaderObject)) return E_UNEXPECTED;
  const uint64_t headerSize = asf::Le64(data + asf::kObjectSizeAt);
  // The header size and the payload size must agree exactly; compared in 64
  // bits so no header size can wrap around the sum.
  if (headerSize < asf::kHeaderHeadSize || headerSize > size ||
      headerSize + kAsfDataObjectHeaderSize != static_cast<uint64_t>(size)) {
    return E_UNEXPECTED;
  }
  if (!asf::Is(data + headerSize, asf::kDataObject)) return E_UNEXPECTED;
  // Each child before it must lie whole inside the Header Object.
  size_t at = 0;
  size_t childSize = 0;
  if (!asf::FindHeaderChild(data, size, asf::kFilePropertiesObject, &at, &childSize) ||
      childSize < asf::kFilePropertiesSize) {
    return E_UNEXPECTED;
  }
  *offset = at;
  return S_OK;
}

}  // namespace

HRESULT PrepareAsfHeader(const uint8_t* data, uint32_t size, IBuffer** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (data == nullptr) return E_INVALIDARG;
  uint64_t fileProperties = 0;
  const HRESULT hr = FindFileProperties(data, size, &fileProperties);
  if (FAILED(hr)) return hr;
  const uint64_t headerSize = asf::Le64(data + asf::kObjectSizeAt);

  std::vector<uint8_t> copy(data, data + size);
  uint8_t* fp = copy.data() + fileProperties;
  uint8_t& flags = fp[asf::kFilePropertiesFlagsAt];
  flags = static_cast<uint8_t>(flags & ~0x03u);  // neither broadcast nor seekable
  asf::PutLe64(fp + asf::kFileSizeAt, kEndlessAsfSize);
  asf::PutLe64(fp + asf::kPlayDurationAt, kEndlessAsfSize);
  asf::PutLe64(fp + asf::kSendDurationAt, kEndlessAsfSize);
  asf::PutLe64(fp + asf::kDataPacketsCountAt, kEndlessAsfPacketCount);
  uint8_t* dataObject = copy.data() + headerSize;
  asf::PutLe64(dataObject + asf::kObjectSizeAt, kEndlessAsfSize - headerSize);
  asf::PutLe64(dataObject + asf::kTotalDataPacketsAt, kEndlessAsfPacketCount);
  return MakeBuffer(copy.data(), size, out);
}

HRESULT GetAsfPacketSize(const uint8_t* data, uint32_t size, uint32_t* packetSize) {
  if (packetSize == nullptr) return E_INVALIDARG;
  *packetSize = 0;
  if (data == nullptr) return E_INVALIDARG;
  uint64_t fileProperties = 0;
  const HRESULT hr = FindFileProperties(data, size, &fileProperties);
  if (FAILED(hr)) return hr;
  const uint32_t least = asf::Le32(data + fileProperties + asf::kMinPacketSizeAt);
  const uint32_t most = asf::Le32(data + fileProperties + asf::kMaxPacketSizeAt);
  if (least == 0 || least != most) return S_FALSE;
  *packetSize = least;
  return S_OK;
}
