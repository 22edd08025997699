// Counts and lengths from a hostile sender: refused before they size any
// allocation or loop; offsets never wrap.
#include <gtest/gtest.h>

#include "stravon/core/fields/tests/bytes.h"
#include "stravon/core/fields/tests/testrecords.h"

using namespace msgtest;

namespace {

// An element that counts how many of its kind were ever made.
struct CCountedElement : CMsgFieldRecord {
  static inline size_t made = 0;
  CCountedElement() { ++made; }
  CMsgFieldRecordArray<CCountedElement> Children{this};
};

struct CCountedRoot : CMsgRecord {
  CMsgFieldRecordArray<CCountedElement> Items{this};
};

TEST(MsgHostile, RecordArrayCountBeyondTheBytesLeftIsRefusedWithoutElements) {
  CCountedElement::made = 0;
  CCountedRoot rec;
  // Count 65535 in a record that holds nothing else.
  EXPECT_FALSE(ReadBytes(rec, Hex("06 00 00 00 FF FF")));
  EXPECT_EQ(CCountedElement::made, 0u);
  EXPECT_EQ(rec.Items.Count(), 0u);
  // The same count with plenty of bytes after the record: the record's own
  // end is what counts.
  Bytes body = Hex("06 00 00 00 FF FF");
  body.resize(body.size() + 4096, 0);
  EXPECT_FALSE(ReadBytes(rec, body));
  EXPECT_EQ(CCountedElement::made, 0u);
  // Two elements need at least 8 bytes: 7 are refused, 8 are read.
  EXPECT_FALSE(ReadBytes(rec, Hex("0D 00 00 00 02 00 04 00 00 00 04 00 00")));
  EXPECT_TRUE(ReadBytes(rec, Hex("0E 00 00 00 02 00 04 00 00 00 04 00 00 00")));
  EXPECT_EQ(rec.Items.Count(), 2u);
}

TEST(MsgHostile, NestedHostileCountsMakeNoMoreElementsThanTheBodyCarries) {
  // Every element claims 65535 children at each level, in a small body.
  Bytes body;
  auto put16 = [&](uint16_t v) {
    body.push_back(static_cast<uint8_t>(v));
    body.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(0xFFFFFFFFu);  // root length: far beyond the body
  put16(0xFFFF);
  for (int level = 0; level < 40; ++level) {
    put32(0xFFFFFFFFu);
    put16(0xFFFF);
  }
  body.resize(body.size() + 64, 0);
  CCountedElement::made = 0;
  CCountedRoot rec;
  EXPECT_FALSE(ReadBytes(rec, body));
  EXPECT_LE(CCountedElement::made, body.size() / 4);
}

TEST(MsgHostile, FixedArrayAndStringCountsAreCheckedFirst) {
  struct CRec : CMsgRecord {
    CMsgFieldUInt32Array U32s{this};
    CMsgFieldEndPointArray EndPoints{this};
    CMsgFieldString Narrow{this};
    CMsgFieldWString Wide{this};
  };
  const char* bodies[] = {
      "08 00 00 00 FF FF 00 00",                          // uint32 array
      "0A 00 00 00 00 00 FF FF 00 00",                    // end-point array
      "0C 00 00 00 00 00 00 00 FF FF 00 00",              // narrow string
      "0E 00 00 00 00 00 00 00 00 00 FF FF 00 00",        // wide string
      "0E 00 00 00 00 00 00 00 00 00 FF 7F 00 00",        // wide string, half the bytes
  };
  for (const char* hex : bodies) {
    SCOPED_TRACE(hex);
    CRec rec;
    Bytes body = Hex(hex);
    body.resize(body.size() + 1000, 0);  // bytes exist past the record's end
    EXPECT_FALSE(ReadBytes(rec, body));
    EXPECT_EQ(rec.U32s.Value().Size(), 0u);
    EXPECT_EQ(rec.EndPoints.Value().Size(), 0u);
    EXPECT_EQ(rec.Narrow.Value().Size(), 0u);
    EXPECT_EQ(rec.Wide.Value().Length(), 0u);
  }
}

TEST(MsgHostile, RecordEndsAreComputedIn64Bits) {
  // A nested record of length 0xFFFFFFFF at offset 4 ends at 0x100000003;
  // in 32 bits that would wrap to 3 and its end would look reached.
  COuterRecord rec;
  EXPECT_FALSE(ReadBytes(rec, Hex("18 00 00 00  FF FF FF FF 01 00 00 00 02 00 00 00 03 00 00 00  09 00 00 00")));
}

TEST(MsgHostile, TakeNeverPointsPastTheEnd) {
  const Bytes b = Hex("08 00 00 00 01 02 03 04 05 06");
  CMsgReader reader(b.data(), b.data() + b.size());
  EXPECT_EQ(reader.Take(UINT64_MAX), nullptr);
  EXPECT_EQ(reader.Take(11), nullptr);
  EXPECT_EQ(reader.Position(), 0u);
  ASSERT_TRUE(reader.BeginRecord());
  EXPECT_EQ(reader.Remaining(), 4u);
  EXPECT_EQ(reader.Take(5), nullptr);                 // past the record, inside the buffer
  EXPECT_EQ(reader.Take(UINT64_MAX - 2), nullptr);    // would wrap
  EXPECT_EQ(reader.Take(4), b.data() + 4);
  EXPECT_EQ(reader.Take(1), nullptr);
  EXPECT_FALSE(reader.HasMore());
  EXPECT_TRUE(reader.EndRecord());
  EXPECT_FALSE(reader.EndRecord());
  EXPECT_EQ(reader.Take(2), b.data() + 8);            // no record open: the buffer bounds it
}

TEST(MsgHostile, NestingDepthIsCapped) {
  auto chain = [](size_t depth) {
    // depth records, each holding one child, the innermost none.
    Bytes body;
    for (size_t i = 0; i < depth; ++i) {
      const uint32_t len = static_cast<uint32_t>(6 * (depth - i));
      for (int k = 0; k < 4; ++k) body.push_back(static_cast<uint8_t>(len >> (8 * k)));
      body.push_back(i + 1 < depth ? 1 : 0);
      body.push_back(0);
    }
    return body;
  };
  CTreeRecord ok;
  EXPECT_TRUE(ReadBytes(ok, chain(CMsgReader::kMaxDepth)));
  EXPECT_EQ(Written(ok), chain(CMsgReader::kMaxDepth));
  CTreeRecord deep;
  EXPECT_FALSE(ReadBytes(deep, chain(CMsgReader::kMaxDepth + 1)));
  EXPECT_FALSE(ReadBytes(deep, chain(5000)));
}

}  // namespace
