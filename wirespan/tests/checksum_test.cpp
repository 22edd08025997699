/*
 * Checks the header checksum against fixed values, then checks that a message stores that same
 * checksum. The expected values pin the algorithm, so a change to it fails here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "shared/headerchecksum.h"
#include "wirespan/message.h"

namespace {

struct Vector {
  const char* data;
  uint32_t seed;
  uint32_t expected;
};

TEST(HeaderChecksum, KnownVectors) {
  const Vector table[] = {
      {"123456789", 0x0000u, 0x8D9A31C3u},
      {"123456789", 0xFFFFu, 0x73A829B1u},
      {"", 0x12345678u, 0x12345678u},
      {"", kMessageHeaderChecksumSeed, kMessageHeaderChecksumSeed},
  };
  for (const Vector& v : table) {
    EXPECT_EQ(ComputeHeaderChecksum(v.data, static_cast<uint32_t>(std::strlen(v.data)), v.seed), v.expected)
        << v.data << " seed " << v.seed;
  }
}

// The mask drops the upper half: 0x8D9A31C3 from the table above becomes 0x31C3.
TEST(HeaderChecksum, LowHalfIsTheCcittCrc) {
  // CRC-16/XMODEM of "123456789" (seed 0) is 0x31C3; CCITT-FALSE (seed
  // 0xFFFF) is 0x29B1.
  EXPECT_EQ(ComputeHeaderChecksum("123456789", 9, 0) & 0xFFFFu, 0x31C3u);
  EXPECT_EQ(ComputeHeaderChecksum("123456789", 9, 0xFFFF) & 0xFFFFu, 0x29B1u);
}

TEST(HeaderChecksum, MessageStampsTheFirst24BytesWithTheSharedSeed) {
  CQKPtr<CMessage> m = CQKPtr<CMessage>::Adopt(new CMessage());
  m->SetCode(41);
  m->SetVersion(5, 2);
  m->Finalize();
  // Finalize alone does not stamp the message; ComputeChecksum has to follow it.
  EXPECT_FALSE(m->IsChecksummed());
  ASSERT_EQ(m->ComputeChecksum(), S_OK);
  EXPECT_TRUE(m->IsChecksummed());
  uint32_t stored;
  // The checksum sits at offset 24, just past the bytes it covers, so it never enters its own sum.
  std::memcpy(&stored, m->GetRawData() + 24, 4);
  EXPECT_EQ(stored, ComputeHeaderChecksum(m->GetRawData(), 24, kMessageHeaderChecksumSeed));
}

}  // namespace
