// The checksum of a transport message header, shared by every module that
// sends or receives the transport's messages.
#pragma once

#include <cstdint>

// The seed of the header checksum. Every sender and every receiver of the
// protocol uses this one value, and uses it only for the header checksum.
constexpr uint32_t kMessageHeaderChecksumSeed = 0x5EC7A11Eu;

namespace headerchecksum_detail {
// For each value of (register bits 15..8 XOR the next byte): what the eight
// steps of the bit loop XOR into the register once it moved up 8 bits.
struct Table {
  uint32_t v[256];
};
constexpr Table MakeTable() {
  Table t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 8;
    for (int k = 0; k < 8; ++k) r = (r & 0x8000u) != 0 ? (r << 1) ^ 0x1021u : r << 1;
    t.v[i] = r ^ (i << 16);
  }
  return t;
}
inline constexpr Table kTable = MakeTable();
}  // namespace headerchecksum_detail

// The CCITT bit loop (polynomial 0x1021, most significant bit first) over
// `length` bytes, kept in a whole 32-bit register that starts at `seed`: the
// low 16 bits are the CRC-16 of the bytes, the bits shifted out above them are
// kept, nothing is masked. Zero bytes give the seed back. Computed a byte at a
// time: the feedback of the eight steps of a byte depends only on register
// bits 15..8 and the byte, so their XOR into the register comes from a table.
inline uint32_t ComputeHeaderChecksum(const void* data, uint32_t length, uint32_t seed) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t reg = seed;
  for (uint32_t i = 0; i < length; ++i) reg = (reg << 8) ^ headerchecksum_detail::kTable.v[((reg >> 8) ^ p[i]) & 0xFFu];
  return reg;
}
