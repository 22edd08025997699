// The checksum of a transport message header, shared by every module that
// sends or receives the transport's messages.
#pragma once

#include <cstdint>

// The seed of the header checksum. Every sender and every receiver of the
// protocol uses this one value, and uses it only for the header checksum.
constexpr uint32_t kMessageHeaderChecksumSeed = 0x5EC7A11Eu;

// The CCITT bit loop (polynomial 0x1021, most significant bit first) over
// `length` bytes, kept in a whole 32-bit register that starts at `seed`: the
// low 16 bits are the CRC-16 of the bytes, the bits shifted out above them are
// kept, nothing is masked. Zero bytes give the seed back.
inline uint32_t ComputeHeaderChecksum(const void* data, uint32_t length, uint32_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t reg = seed;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t byte = p[i];
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t feedback = ((byte >> bit) & 1u) ^ ((reg >> 15) & 1u);
      reg <<= 1;
      if (feedback != 0) reg ^= 0x1021u;
    }
  }
  return reg;
}
