// The package bitmap's run-length code: the worked examples, the edges of
// runs, round trips over every kind of input, and capacities.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stravon/session/samples/packagebitmap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sizes first, then encodes into a buffer of exactly that many bytes, so a size function and an
// encoder that disagree fail here. An empty input must succeed too, even where its data pointer is
// null.
Bytes Encode(const Bytes& in) {
  const uint32_t size = GetEncodedBitmapSize(in.data(), static_cast<uint32_t>(in.size()));
  Bytes out(size);
  uint32_t capacity = size;
  EXPECT_TRUE(EncodePackageBitmap(in.data(), static_cast<uint32_t>(in.size()), out.data(), &capacity));
  EXPECT_EQ(capacity, size);
  return out;
}

// The same two passes the other way: the counted size is the whole capacity given, and the decoder
// must report filling exactly that much.
Bytes Decode(const Bytes& in) {
  const uint32_t size = GetDecodedBitmapSize(in.data(), static_cast<uint32_t>(in.size()));
  Bytes out(size);
  uint32_t capacity = size;
  EXPECT_TRUE(DecodePackageBitmap(in.data(), static_cast<uint32_t>(in.size()), out.data(), &capacity));
  EXPECT_EQ(capacity, size);
  return out;
}

TEST(PackageBitmap, EscapeBytesAreExactlyTheTen) {
  const Bytes escapes{0x00, 0x0F, 0x33, 0x3C, 0x55, 0xAA, 0xC3, 0xCC, 0xF0, 0xFF};
  // The total over all 256 values and the ten listed ones together prove the set: one more escape
  // byte would make the count 11.
  int count = 0;
  for (int b = 0; b < 256; ++b) count += IsRunEscapeByte(static_cast<uint8_t>(b)) ? 1 : 0;
  EXPECT_EQ(count, 10);
  for (uint8_t e : escapes) EXPECT_TRUE(IsRunEscapeByte(e)) << int(e);
}

struct CodeCase {
  const char* name;
  Bytes plain;
  Bytes coded;
};

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

TEST(PackageBitmap, CodesAndDecodesTheTable) {
  Bytes longRun = Repeat(0xFF, 300);
  // An escape byte is followed by the number of further copies, so one pair covers 1 to 256 bytes.
  // 300 bytes FF split into 256 + 44 and give FF FF, FF 2B (0x2B is 43); a 257th equal byte needs
  // a pair of its own with count 0. Other bytes stand as they are, even when repeated.
  const CodeCase cases[] = {
      {"worked example", {0x00, 0x00, 0x00, 0x00, 0x01, 0xFF}, {0x00, 0x03, 0x01, 0xFF, 0x00}},
      {"300 bytes FF", longRun, {0xFF, 0xFF, 0xFF, 0x2B}},
      {"256 equal escapes", Repeat(0xAA, 256), {0xAA, 0xFF}},
      {"257 equal escapes", Repeat(0xAA, 257), {0xAA, 0xFF, 0xAA, 0x00}},
      {"single escape", {0x55}, {0x55, 0x00}},
      {"no escape byte", {0x01, 0x02, 0x02, 0x80}, {0x01, 0x02, 0x02, 0x80}},
      {"escapes of two kinds", {0x0F, 0x0F, 0xF0, 0xF0, 0xF0}, {0x0F, 0x01, 0xF0, 0x02}},
      {"runs at both ends", {0x00, 0x00, 0x7E, 0xFF, 0xFF}, {0x00, 0x01, 0x7E, 0xFF, 0x01}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetEncodedBitmapSize(c.plain.data(), static_cast<uint32_t>(c.plain.size())), c.coded.size());
    EXPECT_EQ(Encode(c.plain), c.coded);
    EXPECT_EQ(Decode(c.coded), c.plain);
  }
}

TEST(PackageBitmap, ALoneEscapeByteAtTheEndStandsOnce) {
  EXPECT_EQ(Decode({0x01, 0xFF}), (Bytes{0x01, 0xFF}));
  EXPECT_EQ(Decode({0x00}), (Bytes{0x00}));
  EXPECT_EQ(GetDecodedBitmapSize(nullptr, 0), 0u);
  const Bytes pair{0x33, 0x02, 0xCC};
  // 33 02 stands for three bytes and the CC, which has no count after it, for one.
  EXPECT_EQ(GetDecodedBitmapSize(pair.data(), 3), 4u);
  EXPECT_EQ(Decode(pair), (Bytes{0x33, 0x33, 0x33, 0xCC}));
}

TEST(PackageBitmap, WithoutEscapeBytesTheCodeIsNeverShorter) {
  // The three 81 bytes stay three: only escape bytes are coded as runs.
  const Bytes plain{0x01, 0x02, 0x03, 0x81, 0x81, 0x81};
  EXPECT_EQ(GetEncodedBitmapSize(plain.data(), 6), 6u);
}

TEST(PackageBitmap, RoundTripsRandomBitmapsOfManyShapes) {
  // The fixed seed gives the same rounds each time, so a failure can be repeated from its round
  // number.
  std::mt19937 rng(62);
  const Bytes alphabet{0x00, 0xFF, 0x0F, 0xAA, 0x01, 0x7E};
  for (int round = 0; round < 400; ++round) {
    Bytes plain;
    const size_t runs = rng() % 20;
    for (size_t r = 0; r < runs; ++r) {
      const uint8_t b = (round % 3 == 0) ? static_cast<uint8_t>(rng()) : alphabet[rng() % alphabet.size()];
      // About one run in four may reach 600 bytes, which for an escape byte takes three pairs (256
      // + 256 + 88).
      const size_t length = (rng() % 4 == 0) ? 1 + rng() % 600 : 1 + rng() % 4;
      plain.insert(plain.end(), length, b);
    }
    const Bytes coded = Encode(plain);
    ASSERT_EQ(Decode(coded), plain) << "round " << round;
  }
}

TEST(PackageBitmap, ACapacityBelowTheSizeWritesNothing) {
  const Bytes plain = Repeat(0x00, 10);  // codes as 00 09
  Bytes out(4, 0xEE);
  // One byte less than the code needs. A refusal must leave both the capacity and the buffer as
  // they were.
  uint32_t capacity = 1;
  EXPECT_FALSE(EncodePackageBitmap(plain.data(), 10, out.data(), &capacity));
  EXPECT_EQ(capacity, 1u);
  EXPECT_EQ(out, Repeat(0xEE, 4));

  const Bytes coded{0x00, 0x09};
  Bytes wide(9, 0xEE);
  // 00 09 decodes to ten bytes, so nine is one short.
  capacity = 9;
  EXPECT_FALSE(DecodePackageBitmap(coded.data(), 2, wide.data(), &capacity));
  EXPECT_EQ(capacity, 9u);
  EXPECT_EQ(wide, Repeat(0xEE, 9));
  // Missing arguments are refused.
  EXPECT_FALSE(DecodePackageBitmap(coded.data(), 2, wide.data(), nullptr));
  EXPECT_FALSE(EncodePackageBitmap(nullptr, 3, out.data(), &capacity));
}

TEST(PackageBitmap, TheLargestDecodedSizeOfAFullStringIsCounted) {
  // 65535 bytes of pairs (and a lone escape): the most a status answer can
  // claim, counted without overflow.
  Bytes coded;
  // The pairs take 65534 bytes and the lone 00 is the last one. Only the size is asked for,
  // 8388353, so no buffer of that length is needed.
  for (int i = 0; i < 32767; ++i) {
    coded.push_back(0xFF);
    coded.push_back(0xFF);
  }
  coded.push_back(0x00);
  EXPECT_EQ(GetDecodedBitmapSize(coded.data(), static_cast<uint32_t>(coded.size())), 32767u * 256u + 1u);
}

}  // namespace
