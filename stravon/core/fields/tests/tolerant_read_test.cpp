// The reader's tolerance: unknown tails skipped, missing tails defaulted, and
// members cut by their record's end refused.
#include <gtest/gtest.h>

#include "stravon/core/fields/tests/bytes.h"
#include "stravon/core/fields/tests/testrecords.h"

using namespace msgtest;

namespace {

// Lengths in the hex are little-endian and count their own four bytes. In a full body 18 00 00 00
// is 24: 4 for the outer length, 16 for Inner (0x10, 4 + three members of 4) and 4 for After. The
// expected values are not looked at when ok is false, so failing rows just hold zeros.
struct TolerantCase {
  const char* name;
  const char* hex;  // a COuterRecord body: {Inner {A, B, C}, After}
  bool ok;
  uint32_t a, b, c, after;  // expected values when ok
};

// Offsets decide each row. Inner starts at 4, with A at 8, B at 12 and C at 16. With Inner length
// 0x14 its end is 24, so AA BB CC DD at 20 is skipped and After is read at 24. With Inner length
// 0x0E the end is 18, which cuts C (16 to 20). With both lengths 0x10 the outer record ends at 16
// but Inner at 20, so C is still read and After falls back to 77.
const TolerantCase kTolerantCases[] = {
    {"every member present",
     "18 00 00 00  10 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00  09 00 00 00", true, 1, 2, 3, 9},
    {"extra tail skipped, next member read after it",
     "1C 00 00 00  14 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 AA BB CC DD  09 00 00 00", true, 1, 2, 3,
     9},
    {"short nested record leaves later members at their defaults",
     "14 00 00 00  0C 00 00 00 01 00 00 00 02 00 00 00  09 00 00 00", true, 1, 2, 0xFFFFFFFFu, 9},
    {"nested record of length 4 has every member at its default",
     "0C 00 00 00  04 00 00 00  09 00 00 00", true, 0, 0, 0xFFFFFFFFu, 9},
    {"outer record ends after the nested one", "14 00 00 00  10 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00",
     true, 1, 2, 3, 77},
    {"outer record of length 4", "04 00 00 00", true, 0, 0, 0xFFFFFFFFu, 77},
    {"bytes after the outermost record are not looked at",
     "14 00 00 00  10 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00  FF FF", true, 1, 2, 3, 77},
    {"nested length beyond its parent: read to its own end, parent has no more members",
     "10 00 00 00  10 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00  09 00 00 00", true, 1, 2, 3, 77},
    {"member crossing its record's end fails although bytes follow",
     "18 00 00 00  0E 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00  09 00 00 00", false, 0, 0, 0, 0},
    {"nested length field crossing the parent's end fails", "06 00 00 00  10 00 00 00", false, 0, 0, 0, 0},
    {"record length 0", "00 00 00 00  00 00 00 00", false, 0, 0, 0, 0},
    {"record length 3", "03 00 00 00", false, 0, 0, 0, 0},
    {"nested record length 2", "0C 00 00 00  02 00 00 00  09 00 00 00", false, 0, 0, 0, 0},
    {"nested length beyond the buffer end fails",
     "18 00 00 00  40 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00  09 00 00 00", false, 0, 0, 0, 0},
    {"outer length beyond the buffer end fails although every member is there",
     "40 00 00 00  10 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00  09 00 00 00", false, 0, 0, 0, 0},
    {"buffer cut inside a member", "18 00 00 00  10 00 00 00 01 00 00 00 02 00", false, 0, 0, 0, 0},
    {"buffer shorter than a length field", "04 00 00", false, 0, 0, 0, 0},
    {"empty buffer", "", false, 0, 0, 0, 0},
};

TEST(MsgTolerantRead, Table) {
  for (const TolerantCase& c : kTolerantCases) {
    SCOPED_TRACE(c.name);
    // A new record for each row keeps values read by one row from passing as the result of the
    // next.
    COuterRecord rec;
    const bool ok = ReadBytes(rec, Hex(c.hex));
    EXPECT_EQ(ok, c.ok);
    // Members are compared only after a read that was expected to succeed; a wrong outcome is
    // already reported above, and the loop goes on with the next row.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(rec.Inner.A.Get(), c.a);
    EXPECT_EQ(rec.Inner.B.Get(), c.b);
    EXPECT_EQ(rec.Inner.C.Get(), c.c);
    EXPECT_EQ(rec.After.Get(), c.after);
  }
}

TEST(MsgTolerantRead, MissingMembersAreResetNotKept) {
  COuterRecord rec;
  // Both members get values other than their defaults, so a reader that merely skipped missing
  // members would leave 5 and 6 behind and be caught.
  rec.Inner.C.Set(5);
  rec.After.Set(6);
  // Inner spans offsets 4 to 12 and holds A alone. The outer record also ends at 12, so the four
  // zero bytes behind it must not be taken for After: that would give 0 instead of 77.
  ASSERT_TRUE(ReadBytes(rec, Hex("0C 00 00 00  08 00 00 00 01 00 00 00  00 00 00 00")));
  EXPECT_EQ(rec.Inner.A.Get(), 1u);
  EXPECT_EQ(rec.Inner.B.Get(), 0u);
  EXPECT_EQ(rec.Inner.C.Get(), 0xFFFFFFFFu);  // back to its declared default
  EXPECT_EQ(rec.After.Get(), 77u);
}

// A failed read is not rolled back. Inner runs from 4 to 14, so A (8 to 12) is stored, B (12 to
// 16) fails, and After is never reached and keeps its 6. A caller must therefore treat a record as
// partly overwritten after a failure.
TEST(MsgTolerantRead, FailedReadKeepsWhatWasRead) {
  COuterRecord rec;
  rec.After.Set(6);
  // B is cut by the nested record's end.
  EXPECT_FALSE(ReadBytes(rec, Hex("18 00 00 00  0A 00 00 00 01 00 00 00 02 00  09 00 00 00 00 00 00 00")));
  EXPECT_EQ(rec.Inner.A.Get(), 1u);
  EXPECT_EQ(rec.After.Get(), 6u);
}

TEST(MsgTolerantRead, StringsAndArraysCutByTheirRecordFail) {
  struct CRec : CMsgRecord {
    CMsgFieldWString Text{this};
  };
  CRec rec;
  // Count 2 (4 bytes of text) but the record ends after 2 of them, bytes follow.
  EXPECT_FALSE(ReadBytes(rec, Hex("08 00 00 00 02 00 61 00 62 00")));
  // Length 10 is exact: 4 for the record length, 2 for the 16-bit count and 2 characters of 2
  // bytes.
  EXPECT_TRUE(ReadBytes(rec, Hex("0A 00 00 00 02 00 61 00 62 00")));
  EXPECT_STREQ(rec.Text.GetText(), L"ab");
  // A surrogate pair is read as one character; a lone surrogate is kept.
  EXPECT_TRUE(ReadBytes(rec, Hex("0C 00 00 00 03 00 3D D8 00 DE 00 DC")));
  // The wire count is 3 UTF-16 units, but where wchar_t has 32 bits the view holds two characters:
  // D83D DE00 joined into one, then the lone DC00. Writing has to split the pair again to
  // reproduce the same count and bytes.
  EXPECT_EQ(rec.Text.Value().View(), std::wstring(L"\U0001F600") + wchar_t(0xDC00));
  EXPECT_EQ(ToHex(Written(rec)), "0C 00 00 00 03 00 3D D8 00 DE 00 DC");
}

TEST(MsgTolerantRead, ReadFromNullOrReversedRangeFails) {
  CEmptyRecord rec;
  const Bytes b = Hex("04 00 00 00");
  EXPECT_FALSE(rec.ReadFrom(nullptr, nullptr));
  EXPECT_FALSE(rec.ReadFrom(b.data() + 4, b.data()));
  // The cast makes this the pointer-and-size form. The size of 4 would be enough for an empty
  // record, so the null pointer is what has to be refused.
  EXPECT_FALSE(rec.ReadFrom(static_cast<const void*>(nullptr), 4));
  EXPECT_TRUE(rec.ReadFrom(b.data(), b.size()));
}

}  // namespace
