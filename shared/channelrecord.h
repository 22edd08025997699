// The 57-byte channel record: a 56-byte block followed by one byte, always
// copied whole. The kernel reads four little-endian uint32 fields of it (at
// the byte offsets below); every other byte travels unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct ChannelRecord {
  uint8_t block[56];
  uint8_t tail;
};
#pragma pack(pop)
static_assert(sizeof(ChannelRecord) == 57, "the channel record is 57 bytes");

enum ChannelRecordOffset : size_t {
  CRO_BLOCK_SIZE = 0,    // block size of the channel's sample manager
  CRO_WINDOW_SIZE = 4,   // window size of the channel's sample manager
  CRO_RATE_NUMERATOR = 16,   // expected package rate = numerator * 1000 / denominator
  CRO_RATE_DENOMINATOR = 20,
};

// The little-endian uint32 at `offset` of the block (0 when it does not fit).
inline uint32_t ChannelRecordUInt32(const ChannelRecord& rec, size_t offset) {
  if (offset > sizeof(rec.block) - 4) return 0;
  const uint8_t* p = rec.block + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline bool operator==(const ChannelRecord& a, const ChannelRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool operator!=(const ChannelRecord& a, const ChannelRecord& b) { return !(a == b); }
