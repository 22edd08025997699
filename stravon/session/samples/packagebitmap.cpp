/*
 * Run-length codes byte strings and decodes them again, adding a count only after escape bytes.
 * Each direction walks its input twice: a sizing pass finds the output length, then a writing pass
 * takes the same steps and stores the bytes. The two walks must stay in step, because the single
 * capacity test before writing is all that bounds the writes into out. On success *capacity
 * changes from the room offered to the bytes written; on failure it keeps its value.
 */
#include "stravon/session/samples/packagebitmap.h"

#include <cstring>

namespace {

// The count must fit one coded byte; a higher cap would be cut by the cast in EncodePackageBitmap
// while the whole run was still skipped.
constexpr uint32_t kMaxPairCount = 255;

uint32_t Saturate(uint64_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }

// Bytes equal to bytes[i] directly after position i, at most 255.
uint32_t RunAfter(const uint8_t* bytes, uint32_t length, uint32_t i) {
  // The index is widened to 64 bits before adding, so a position near 0xFFFFFFFF cannot wrap to
  // the start.
  uint32_t n = 0;
  while (n < kMaxPairCount && static_cast<uint64_t>(i) + 1 + n < length && bytes[i + 1 + n] == bytes[i]) ++n;
  return n;
}

uint64_t EncodedSize(const uint8_t* bytes, uint32_t length) {
  uint64_t size = 0;
  uint32_t i = 0;
  while (i < length) {
    if (!IsRunEscapeByte(bytes[i])) {
      ++size;
      ++i;
      continue;
    }
    // A pair covers at most 256 bytes, so 300 zeros become 00 FF 00 2B (256 + 44). A lone escape
    // byte grows to two.
    size += 2;
    i += 1 + RunAfter(bytes, length, i);
  }
  return size;
}

uint64_t DecodedSize(const uint8_t* bytes, uint32_t length) {
  uint64_t size = 0;
  uint32_t i = 0;
  while (i < length) {
    const uint8_t b = bytes[i];
    // The end test also keeps bytes[i + 1] inside the input.
    if (!IsRunEscapeByte(b) || i + 1 == length) {
      ++size;
      ++i;
      continue;
    }
    size += 1 + static_cast<uint64_t>(bytes[i + 1]);
    i += 2;
  }
  return size;
}

}  // namespace

bool IsRunEscapeByte(uint8_t byte) {
  switch (byte) {
    case 0x00:
    case 0x0F:
    case 0x33:
    case 0x3C:
    case 0x55:
    case 0xAA:
    case 0xC3:
    case 0xCC:
    case 0xF0:
    case 0xFF:
      return true;
    default:
      return false;
  }
}

uint32_t GetEncodedBitmapSize(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) return 0;
  return Saturate(EncodedSize(bytes, length));
}

bool EncodePackageBitmap(const uint8_t* bytes, uint32_t length, uint8_t* out, uint32_t* capacity) {
  if (capacity == nullptr || (bytes == nullptr && length != 0)) return false;
  const uint64_t need = length == 0 ? 0 : EncodedSize(bytes, length);
  if (need > *capacity || (need != 0 && out == nullptr)) return false;
  uint64_t o = 0;
  uint32_t i = 0;
  while (i < length) {
    const uint8_t b = bytes[i];
    out[o++] = b;
    if (!IsRunEscapeByte(b)) {
      ++i;
      continue;
    }
    const uint32_t n = RunAfter(bytes, length, i);
    out[o++] = static_cast<uint8_t>(n);
    i += 1 + n;
  }
  *capacity = static_cast<uint32_t>(o);
  return true;
}

uint32_t GetDecodedBitmapSize(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr) return 0;
  return Saturate(DecodedSize(bytes, length));
}

bool DecodePackageBitmap(const uint8_t* bytes, uint32_t length, uint8_t* out, uint32_t* capacity) {
  if (capacity == nullptr || (bytes == nullptr && length != 0)) return false;
  const uint64_t need = length == 0 ? 0 : DecodedSize(bytes, length);
  if (need > *capacity || (need != 0 && out == nullptr)) return false;
  uint64_t o = 0;
  uint32_t i = 0;
  while (i < length) {
    const uint8_t b = bytes[i];
    out[o++] = b;
    if (!IsRunEscapeByte(b) || i + 1 == length) {
      ++i;
      continue;
    }
    const uint32_t n = bytes[i + 1];
    std::memset(out + o, b, n);
    o += n;
    i += 2;
  }
  *capacity = static_cast<uint32_t>(o);
  return true;
}
