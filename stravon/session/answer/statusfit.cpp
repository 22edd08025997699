#include "stravon/session/answer/statusfit.h"

#include <algorithm>
#include <vector>

#include "stravon/core/fields/msgfields.h"
#include "stravon/session/samples/packagebitmap.h"
#include "stravon/session/samples/samplestatus.h"

HRESULT FitStatusToWire(CSampleStatusRecord* record) {
  if (record == nullptr) return E_POINTER;
  const CMsgStringValue& held = record->Bitmap.Value();
  if (held.Size() <= kMaxWireBitmapBytes) return S_FALSE;
  // Only a bitmap that codes shorter is ever sent coded, so a coded one this
  // long stands for a longer plain one still; both are bounded by the
  // widest window an existence holds.
  if (held.Size() > kMaxStatusBitmapBytes) return E_FAIL;
  const uint8_t* bits = held.Data();
  uint32_t size = static_cast<uint32_t>(held.Size());
  std::vector<uint8_t> plain;
  if (record->Coded.Get() != 0) {
    const uint32_t decoded = GetDecodedBitmapSize(bits, size);
    if (decoded > kMaxStatusBitmapBytes) return E_FAIL;
    plain.resize(decoded);
    uint32_t capacity = decoded;
    if (!DecodePackageBitmap(bits, size, plain.data(), &capacity) || capacity != decoded) return E_FAIL;
  } else {
    plain.assign(bits, bits + size);
  }
  plain.resize(std::min<size_t>(plain.size(), kMaxWireBitmapBytes));

  const uint64_t window = record->Window.Get();
  const uint32_t count = std::min(MsgRangeCount(window), kMaxWireWindowCount);
  record->Window.Set(MsgPackRange(MsgRangeFirst(window), count));
  // Bits past the cut window are cleared, as a bitmap of that window has them.
  const uint32_t bytes = (count + 7) / 8;
  if (plain.size() > bytes) plain.resize(bytes);
  if (count % 8 != 0 && !plain.empty() && plain.size() == bytes)
    plain.back() &= static_cast<uint8_t>((1u << (count % 8)) - 1u);

  const uint32_t length = static_cast<uint32_t>(plain.size());
  record->Coded.Set(0);
  record->Bitmap.Assign(plain.data(), plain.size());
  const uint32_t codedSize = GetEncodedBitmapSize(plain.data(), length);
  if (codedSize < length) {
    std::vector<uint8_t> coded(codedSize);
    uint32_t capacity = codedSize;
    if (EncodePackageBitmap(plain.data(), length, coded.data(), &capacity)) {
      record->Bitmap.Assign(coded.data(), capacity);
      record->Coded.Set(1);
    }
  }
  return S_OK;
}
