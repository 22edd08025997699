// A small ASF header payload for the samples tests: a Header Object with a
// File Properties Object (every packet `packet` bytes) and a Stream
// Properties Object for stream `stream`, then the Data Object's 50-byte
// head, whose file id starts with `mark` (other bytes under the same
// layout, as a renamed codec would be). With a `fourcc` the stream is a
// video stream of that compression (its type-specific data an image head
// and a bitmap info header); without, a stream of no media type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace samplestest {

inline std::string SmallAsfHeader(uint32_t packet, uint8_t stream = 1, uint8_t mark = 0, uint32_t fourcc = 0) {
  const uint8_t headerGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const uint8_t filePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                          0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  const uint8_t streamGuid[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  const uint8_t dataGuid[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const uint8_t videoGuid[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
  const size_t typeSpecific = fourcc != 0 ? 11 + 40 : 0;
  const size_t streamSize = 78 + typeSpecific;
  const size_t kHeaderSize = 30 + 104 + streamSize;
  std::string h(kHeaderSize + 50, '\0');
  auto put = [&h](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::memcpy(&h[0], headerGuid, 16);
  put(16, kHeaderSize, 8);
  put(24, 2, 4);
  std::memcpy(&h[30], filePropertiesGuid, 16);
  put(30 + 16, 104, 8);
  put(30 + 92, packet, 4);
  put(30 + 96, packet, 4);
  std::memcpy(&h[134], streamGuid, 16);
  put(134 + 16, streamSize, 8);
  put(134 + 72, stream, 1);
  if (fourcc != 0) {
    std::memcpy(&h[134 + 24], videoGuid, 16);
    put(134 + 64, typeSpecific, 4);
    put(134 + 78 + 11, 40, 4);           // the bitmap info header's size
    put(134 + 78 + 11 + 16, fourcc, 4);  // its compression
  }
  std::memcpy(&h[kHeaderSize], dataGuid, 16);
  put(kHeaderSize + 16, 50, 8);
  h[kHeaderSize + 24] = static_cast<char>(mark);
  return h;
}

// One sound data packet of that layout, `packet` bytes: a single payload of
// stream 1 (one 20-byte media object whole) and padding.
inline std::string SmallSoundPacket(uint32_t packet) {
  const uint8_t head[] = {0x82, 0x00, 0x00, 0x08, 0x5D, 17, 0, 0, 0, 0, 0, 0, 0x81, 1, 0, 0, 0, 0, 8, 20};
  std::string p(packet, '\0');
  std::memcpy(&p[0], head, sizeof head);
  return p;
}

// `packet` bytes that are no packet of that layout.
inline std::string SmallNoise(uint32_t packet) {
  std::string n(packet, '\0');
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<char>(i * 37 + 11);
  return n;
}

}  // namespace samplestest
