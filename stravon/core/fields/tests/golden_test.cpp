// Exact wire bytes of every member type, written into a CBuffer and read back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "stravon/core/fields/tests/bytes.h"
#include "stravon/core/fields/tests/testrecords.h"

using namespace msgtest;

namespace {

// The count on the wire is in UTF-16 units: "a" plus U+1F600 counts 3, since the second character
// takes a surrogate pair, and the record is 4 + 2 + 6 = 12 bytes.
struct CWideRecord : CMsgRecord {
  CMsgFieldWString Text{this};
};
// Filled with an explicit length, so a zero byte inside the text is counted and written like the
// others.
struct CNarrowRecord : CMsgRecord {
  CMsgFieldString Text{this};
};
// Six empty members still write a 16-bit count each: 4 + 6 * 2 = 16 bytes, length 10 00 00 00.
struct CZeroCountsRecord : CMsgRecord {
  CMsgFieldString Narrow{this};
  CMsgFieldWString Wide{this};
  CMsgFieldUInt32Array U32s{this};
  CMsgFieldUInt64Array U64s{this};
  CMsgFieldEndPointArray EndPoints{this};
  CMsgFieldRecordArray<CPairRecord> Pairs{this};
};
// The inherited constructor lets a parent pass itself as owner. Value registers with this record's
// own list, not the parent's, so it lands inside the inner length.
struct CByteInner : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 Value{this};
};
// Members on both sides of the inner record show that reading resumes right after it: 4 + 1 + 8 +
// 1 = 14 bytes.
struct CNestedRecord : CMsgRecord {
  CMsgFieldUInt8 First{this};
  CByteInner Inner{this};
  CMsgFieldUInt8 Last{this};
};
// A plain CMsgRecord is enough for an element: the array calls ReadFields and WriteFields on it
// and never registers it with an owner.
struct CByteElement : CMsgRecord {
  CMsgFieldUInt8 Value{this};
};
struct CRecordArrayRecord : CMsgRecord {
  CMsgFieldRecordArray<CByteElement> Items{this};
};
struct CEndPointRecord : CMsgRecord {
  CMsgFieldEndPoint Server{this};
};
struct CEndPointArrayRecord : CMsgRecord {
  CMsgFieldEndPointArray Servers{this};
};
struct CIntegersRecord : CMsgRecord {
  CMsgFieldUInt8 U8{this};
  CMsgFieldUInt32 U32{this};
  CMsgFieldUInt64 U64{this};
};
struct CRangesRecord : CMsgRecord {
  CMsgFieldUInt64Array Ranges{this};
  CMsgFieldUInt32Array Values{this};
};
struct CBlocksRecord : CMsgRecord {
  CMsgFieldGuid Guid{this};
  CMsgFieldBlock20 Block20{this};
};

// One row of the table. The factories return the base class, so a single loop can serve every
// record class.
struct GoldenCase {
  const char* name;
  std::function<std::unique_ptr<CMsgRecord>()> make;  // a filled record
  std::function<std::unique_ptr<CMsgRecord>()> blank;  // an empty one of the same class
  const char* hex;
};

template <class R>
std::unique_ptr<CMsgRecord> Blank() {
  return std::make_unique<R>();
}

// Wraps a fill function as a factory; each call builds and fills a new R, so no state passes
// between records.
template <class R, class F>
std::function<std::unique_ptr<CMsgRecord>()> Make(F fill) {
  return [fill] {
    auto r = std::make_unique<R>();
    fill(*r);
    // The conversion makes the lambda return the base pointer; deleting through it is fine because
    // CMsgRecord has a virtual destructor.
    return std::unique_ptr<CMsgRecord>(std::move(r));
  };
}

// Each expected string opens with the record's length, itself included: "ab" takes 4 + 2 for the
// count + 4 for the text = 10, or 0A 00 00 00. The spacing only groups members for the eye, as Hex
// skips it.
const GoldenCase kCases[] = {
    {"empty record", Make<CEmptyRecord>([](CEmptyRecord&) {}), Blank<CEmptyRecord>, "04 00 00 00"},
    {"wide string ab", Make<CWideRecord>([](CWideRecord& r) { r.Text.SetText(L"ab"); }), Blank<CWideRecord>,
     "0A 00 00 00  02 00 61 00 62 00"},
    {"wide string outside the basic plane counts UTF-16 units",
     Make<CWideRecord>([](CWideRecord& r) { r.Text.SetText(L"a\U0001F600"); }), Blank<CWideRecord>,
     "0C 00 00 00  03 00 61 00 3D D8 00 DE"},
    {"narrow string", Make<CNarrowRecord>([](CNarrowRecord& r) { r.Text.Assign("xyz", 3); }),
     Blank<CNarrowRecord>, "09 00 00 00  03 00 78 79 7A"},
    {"narrow string keeps zero bytes",
     Make<CNarrowRecord>([](CNarrowRecord& r) { r.Text.Assign("a\0b", 3); }), Blank<CNarrowRecord>,
     "09 00 00 00  03 00 61 00 62"},
    {"zero counts", Make<CZeroCountsRecord>([](CZeroCountsRecord&) {}), Blank<CZeroCountsRecord>,
     "10 00 00 00  00 00  00 00  00 00  00 00  00 00  00 00"},
    {"nested record",
     Make<CNestedRecord>([](CNestedRecord& r) {
       r.First.Set(1);
       r.Inner.Value.Set(0x02030405);
       r.Last.Set(9);
     }),
     Blank<CNestedRecord>, "0E 00 00 00  01  08 00 00 00 05 04 03 02  09"},
    {"record array",
     Make<CRecordArrayRecord>([](CRecordArrayRecord& r) {
       // Each element is a whole record of 4 + 1 = 5 bytes with its own length, so the total is 4
       // + 2 + 5 + 5 = 16.
       r.Items.Add().Value.Set(7);
       r.Items.Add().Value.Set(8);
     }),
     Blank<CRecordArrayRecord>, "10 00 00 00  02 00  05 00 00 00 07  05 00 00 00 08"},
    {"end point 10.0.0.1",
     Make<CEndPointRecord>([](CEndPointRecord& r) { r.Server.Set(ModeEndPoint{EPM_TCP, 0x0A000001u, 8000}); }),
     Blank<CEndPointRecord>, "0E 00 00 00  10 00 00 00  01 00 00 0A  40 1F"},
    {"end point array",
     Make<CEndPointArrayRecord>([](CEndPointArrayRecord& r) {
       r.Servers.Value().Push(ModeEndPoint{EPM_UDP, 0xC0A80001u, 1});
       // The null end point is written as ten FF bytes, the same size as a real one: 4 + 2 + 2 *
       // 10 = 26.
       r.Servers.Value().Push(kNullModeEndPoint);
     }),
     Blank<CEndPointArrayRecord>,
     "1A 00 00 00  02 00  11 00 00 00 01 00 A8 C0 01 00  FF FF FF FF FF FF FF FF FF FF"},
    {"integers little-endian",
     Make<CIntegersRecord>([](CIntegersRecord& r) {
       r.U8.Set(0xAB);
       r.U32.Set(0x11223344);
       r.U64.Set(0x0102030405060708ull);
     }),
     Blank<CIntegersRecord>, "11 00 00 00  AB  44 33 22 11  08 07 06 05 04 03 02 01"},
    {"id ranges and uint32 array",
     Make<CRangesRecord>([](CRangesRecord& r) {
       // The range travels as one uint64 with the first argument in the low half, so 0x10 comes
       // out before 3.
       r.Ranges.Value().Push(MsgPackRange(0x10, 3));
       r.Values.Value().Push(1);
       r.Values.Value().Push(0xFFFFFFFFu);
     }),
     Blank<CRangesRecord>, "18 00 00 00  01 00 10 00 00 00 03 00 00 00  02 00 01 00 00 00 FF FF FF FF"},
    {"guid as stored and five-word block",
     Make<CBlocksRecord>([](CBlocksRecord& r) {
       // The first three GUID fields are written little-endian and the last eight bytes in their
       // given order.
       r.Guid.Set(GUID{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}});
       r.Block20.Set(MsgBlock20{1, 2, 3, 4, 0x01000000});
     }),
     Blank<CBlocksRecord>,
     "28 00 00 00  04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10  "
     "01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 00 00 00 01"},
};

TEST(MsgGolden, WritesExactBytesAndReadsThemBack) {
  for (const GoldenCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto rec = c.make();
    bool ok = false;
    const Bytes bytes = Written(*rec, &ok);
    ASSERT_TRUE(ok);
    // Passing the expected text through Hex and ToHex gives both sides the same spacing, and a
    // mismatch prints as readable bytes.
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));
    // Read into an empty record of the same class and write again.
    auto back = c.blank();
    ASSERT_TRUE(ReadBytes(*back, bytes));
    // CMsgRecord has no comparison of its own, so writing the copy again stands in for comparing
    // members.
    EXPECT_EQ(ToHex(Written(*back)), ToHex(bytes));
  }
}

TEST(MsgGolden, ChannelRecordTravelsWhole) {
  struct CRec : CMsgRecord {
    CMsgFieldBlock57 Record{this};
  } rec;
  ChannelRecord cr{};
  // Distinct byte values make a shifted or swapped byte visible in the position checks below.
  for (int i = 0; i < 56; ++i) cr.block[i] = static_cast<uint8_t>(i + 1);
  cr.tail = 0xEE;
  rec.Record.Set(cr);
  const Bytes bytes = Written(rec);
  // 4 length bytes, 56 block bytes and the tail make 61, or 3D in the length field.
  ASSERT_EQ(bytes.size(), 61u);
  EXPECT_EQ(ToHex(Bytes(bytes.begin(), bytes.begin() + 4)), "3D 00 00 00");
  EXPECT_EQ(bytes[4], 1);
  // Offset 59 is block[55], the last block byte, which the loop set to 56.
  EXPECT_EQ(bytes[59], 56);
  EXPECT_EQ(bytes[60], 0xEE);
  CRec back;
  ASSERT_TRUE(ReadBytes(back, bytes));
  EXPECT_EQ(back.Record.Get(), cr);
  // The bytes 05 06 07 08 sit at block[4] to block[7], so this pins both the field's offset and
  // its little-endian reading.
  EXPECT_EQ(ChannelRecordUInt32(cr, CRO_WINDOW_SIZE), 0x08070605u);
}

TEST(MsgGolden, EveryMemberTypeRoundTrips) {
  CAllFieldsRecord rec;
  rec.U8.Set(1);
  rec.U32.Set(2);
  rec.U64.Set(3);
  rec.Guid.Set(GUID{4, 5, 6, {7}});
  rec.Block20.Set(MsgBlock20{8, 9, 10, 11, 12});
  ChannelRecord cr{};
  cr.block[3] = 13;
  cr.tail = 14;
  rec.Block57.Set(cr);
  rec.EndPoint.Set(ModeEndPoint{EPM_HTTP, 0x7F000001, 80});
  rec.Narrow.Assign("narrow", 6);
  // One ASCII letter, one other single-unit character and one surrogate pair: four UTF-16 units on
  // the wire.
  rec.Wide.SetText(L"w\u00E9\U00010000");
  rec.U32s.Value().Push(15);
  rec.U64s.Value().Push(16);
  rec.EndPoints.Value().Push(ModeEndPoint{EPM_ANY, 17, 18});
  rec.Triple.A.Set(19);
  CPairRecord& pair = rec.Pairs.Pairs.Add();
  pair.Key.SetText(L"Provider");
  pair.Value.SetText(L"someone");
  CEntryRecord& entry = rec.Entries.Add();
  entry.Flag.Set(1);
  entry.Attributes.Pairs.Add().Key.SetText(L"ISP");
  entry.Numbers.Value().Push(20);
  // A second entry left at its defaults, to show that the first one's contents do not leak into
  // it.
  rec.Entries.Add();
  rec.Last.Set(21);

  bool ok = false;
  const Bytes bytes = Written(rec, &ok);
  ASSERT_TRUE(ok);
  CAllFieldsRecord back;
  ASSERT_TRUE(ReadBytes(back, bytes));
  EXPECT_EQ(back.U8.Get(), 1);
  EXPECT_EQ(back.U32.Get(), 2u);
  EXPECT_EQ(back.U64.Get(), 3u);
  EXPECT_EQ(back.Guid.Get(), (GUID{4, 5, 6, {7}}));
  EXPECT_EQ(back.Block20.Get(), (MsgBlock20{8, 9, 10, 11, 12}));
  EXPECT_EQ(back.Block57.Get(), cr);
  EXPECT_EQ(back.EndPoint.Get(), (ModeEndPoint{EPM_HTTP, 0x7F000001, 80}));
  EXPECT_EQ(back.Narrow.View(), "narrow");
  EXPECT_EQ(back.Wide.Value().View(), L"w\u00E9\U00010000");
  EXPECT_EQ(back.U32s.Value(), rec.U32s.Value());
  EXPECT_EQ(back.U64s.Value(), rec.U64s.Value());
  EXPECT_EQ(back.EndPoints.Value(), rec.EndPoints.Value());
  EXPECT_EQ(back.Triple.A.Get(), 19u);
  // C was never set above, so the expected value is its default.
  EXPECT_EQ(back.Triple.C.Get(), 0xFFFFFFFFu);
  ASSERT_EQ(back.Pairs.Pairs.Count(), 1u);
  EXPECT_STREQ(back.Pairs.Pairs[0].Value.GetText(), L"someone");
  ASSERT_EQ(back.Entries.Count(), 2u);
  EXPECT_EQ(back.Entries[0].Flag.Get(), 1);
  EXPECT_STREQ(back.Entries[0].Attributes.Pairs[0].Key.GetText(), L"ISP");
  EXPECT_EQ(back.Entries[0].Numbers.Value()[0], 20u);
  EXPECT_EQ(back.Entries[1].Attributes.Pairs.Count(), 0u);
  EXPECT_EQ(back.Last.Get(), 21);
  // Comparing the whole body also covers members with no check of their own, such as the pair's
  // Key.
  EXPECT_EQ(Written(back), bytes);
}

}  // namespace
