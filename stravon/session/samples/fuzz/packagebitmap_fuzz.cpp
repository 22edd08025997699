// The run-length code on arbitrary bytes: decoding never writes past the
// size it reports, and any bytes coded decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stravon/session/samples/packagebitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  const uint32_t n = static_cast<uint32_t>(size);

  // As a received coded bitmap.
  const uint32_t decodedSize = GetDecodedBitmapSize(data, n);
  if (decodedSize <= (1u << 24)) {
    std::vector<uint8_t> decoded(decodedSize);
    uint32_t capacity = decodedSize;
    if (!DecodePackageBitmap(data, n, decoded.data(), &capacity) || capacity != decodedSize) abort();
    if (decodedSize > 0) {
      uint32_t small = decodedSize - 1;
      if (DecodePackageBitmap(data, n, decoded.data(), &small)) abort();
    }
  }

  // As a plain bitmap.
  const uint32_t codedSize = GetEncodedBitmapSize(data, n);
  std::vector<uint8_t> coded(codedSize);
  uint32_t capacity = codedSize;
  if (!EncodePackageBitmap(data, n, coded.data(), &capacity) || capacity != codedSize) abort();
  if (GetDecodedBitmapSize(coded.data(), codedSize) != n) abort();
  std::vector<uint8_t> back(n);
  uint32_t backSize = n;
  if (!DecodePackageBitmap(coded.data(), codedSize, back.data(), &backSize) || backSize != n) abort();
  if (n != 0 && std::memcmp(back.data(), data, n) != 0) abort();
  return 0;
}
