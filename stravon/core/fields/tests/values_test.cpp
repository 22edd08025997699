// Writing limits, failing builders and the value operations message code uses.
#include <gtest/gtest.h>

#include <string>

#include "stravon/core/fields/tests/bytes.h"
#include "stravon/core/fields/tests/testrecords.h"

using namespace msgtest;

namespace {

// A builder that stops growing at a fixed size.
class CCappedBuilder : public IBufferBuilder {
 public:
  explicit CCappedBuilder(uint32_t cap) : m_cap(cap) {}
  HRESULT QueryInterface(const QKIID&, void**) override { return E_NOINTERFACE; }
  // The count is a constant and nothing is ever deleted: the tests keep this builder on the stack,
  // so it must outlive whatever writes to it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  const uint8_t* GetData() override { return reinterpret_cast<const uint8_t*>(m_bytes.data()); }
  uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
  // An append is taken whole or refused whole, leaving the bytes as they were. Null data adds
  // zeroed space that Write can fill later. The returned pointer leads into m_bytes and may dangle
  // after the next append.
  uint8_t* Append(const void* data, uint32_t size) override {
    if (m_bytes.size() + size > m_cap) return nullptr;
    const size_t old = m_bytes.size();
    if (data)
      m_bytes.append(static_cast<const char*>(data), size);
    else
      m_bytes.append(size, '\0');
    return reinterpret_cast<uint8_t*>(&m_bytes[0]) + old;
  }
  uint8_t* Write(uint32_t offset, const void* data, uint32_t size) override {
    // Only bytes that already exist can be overwritten. The sum is made in 64 bits so that it
    // cannot wrap: offset 0xFFFFFFFF with size 4 gives 0x100000003 and is refused, where 32 bits
    // would give 3.
    if (static_cast<uint64_t>(offset) + size > m_bytes.size()) return nullptr;
    std::memcpy(&m_bytes[offset], data, size);
    return reinterpret_cast<uint8_t*>(&m_bytes[offset]);
  }
  HRESULT Truncate(uint32_t) override { return E_NOTIMPL; }
  HRESULT Reserve(uint32_t) override { return S_OK; }

 private:
  uint32_t m_cap;
  std::string m_bytes;
};

struct CLongRecord : CMsgRecord {
  CMsgFieldString Narrow{this};
  CMsgFieldWString Wide{this};
  CMsgFieldUInt32Array U32s{this};
  CMsgFieldRecordArray<CEmptyRecord> Records{this};
};

// Each case is filled twice: with extra 0, which must write and read back to identical bytes, and
// with extra 1, which must make the write fail. Comparing the bytes written from the record read
// back covers every member at once.
TEST(MsgWrite, CountsAbove65535AreRefusedNeverCut) {
  struct Case {
    const char* name;
    void (*fill)(CLongRecord&, size_t extra);
  } cases[] = {
      {"narrow", [](CLongRecord& r, size_t x) { r.Narrow.Value().SetLength(65535 + x, 'n'); }},
      {"wide", [](CLongRecord& r, size_t x) { r.Wide.SetText(std::wstring(65535 + x, L'w')); }},
      {"wide counted in UTF-16 units",
       [](CLongRecord& r, size_t x) {
         // Here the fitting case is 65534 units. With the extra character the string has 65535
         // characters where wchar_t is 32 bits wide, yet 65534 + 2 = 65536 units, so a limit
         // checked on characters would let it through.
         std::wstring s(65534, L'w');
         if (x) s += L'\U00010000';  // two units: 65536 in all
         r.Wide.SetText(s);
       }},
      {"uint32 array", [](CLongRecord& r, size_t x) { r.U32s.Value().Resize(65535 + x, 7); }},
      {"record array", [](CLongRecord& r, size_t x) { r.Records.Resize(65535 + x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLongRecord fits;
    c.fill(fits, 0);
    bool ok = false;
    const Bytes bytes = Written(fits, &ok);
    EXPECT_TRUE(ok);
    CLongRecord back;
    EXPECT_TRUE(ReadBytes(back, bytes));
    EXPECT_EQ(Written(back), bytes);

    CLongRecord tooLong;
    c.fill(tooLong, 1);
    // ok still holds true from the first write, so the check below passes only if this call sets
    // it to false.
    Written(tooLong, &ok);
    EXPECT_FALSE(ok);
  }
}

TEST(MsgWrite, BuilderThatCannotGrowFailsTheWrite) {
  CAllFieldsRecord rec;
  rec.Wide.SetText(L"text");
  const size_t full = Written(rec).size();
  // Caps 0 and 3 cannot hold the 4-byte record length, 4 holds it and nothing more, and 10 stops
  // among the early members. full - 1 lacks a single byte, the size of the closing member Last.
  for (uint32_t cap : {0u, 3u, 4u, 10u, static_cast<uint32_t>(full - 1)}) {
    CCappedBuilder b(cap);
    EXPECT_FALSE(rec.WriteTo(&b)) << cap;
  }
  // A cap of exactly the final size must do, so the writer may not append scratch bytes beyond
  // what the record needs.
  CCappedBuilder enough(static_cast<uint32_t>(full));
  EXPECT_TRUE(rec.WriteTo(&enough));
  EXPECT_FALSE(rec.WriteTo(nullptr));
}

TEST(MsgWrite, WriterRecordStack) {
  CQKPtr<IBufferBuilder> b;
  ASSERT_EQ(MakeBufferBuilder(b.Put()), S_OK);
  b->Append("xy", 2);  // records may start anywhere in the builder
  CMsgWriter w(b.Get());
  // Closing without an open record is refused and must leave the writer usable, as the calls below
  // show.
  EXPECT_FALSE(w.EndRecord());
  ASSERT_TRUE(w.BeginRecord());
  ASSERT_TRUE(w.BeginRecord());
  EXPECT_TRUE(w.PutUInt8(1));
  EXPECT_TRUE(w.EndRecord());
  EXPECT_TRUE(w.EndRecord());
  EXPECT_EQ(w.OpenRecords(), 0u);
  // The inner length is 5 (4 + one byte) and the outer is 9 (4 + 5). Both are known only when
  // their records close, and neither counts the two bytes that were in the builder before.
  EXPECT_EQ(ToHex(Bytes(b->GetData(), b->GetData() + b->GetSize())), "78 79 09 00 00 00 05 00 00 00 01");
  // Shrinking the builder under an open record makes closing it fail.
  ASSERT_TRUE(w.BeginRecord());
  // The new record starts at offset 11 (2 + 9). Cutting the builder to 3 bytes removes the place
  // where its length belongs.
  b->Truncate(3);
  EXPECT_FALSE(w.EndRecord());
}

TEST(MsgValues, TextLengthAndResizeOperations) {
  CAllFieldsRecord rec;
  // A null text means an empty one, and GetText still returns a usable pointer afterwards.
  rec.Wide.SetText(static_cast<const wchar_t*>(nullptr));
  ASSERT_NE(rec.Wide.GetText(), nullptr);
  EXPECT_STREQ(rec.Wide.GetText(), L"");
  rec.Wide.Value().Assign(L"abcdef", 3);
  EXPECT_STREQ(rec.Wide.GetText(), L"abc");

  rec.Narrow.Assign("abc", 3);
  // Shrinking drops the tail for good: "abc" becomes "a", and growing to 3 gives "a..", not "abc".
  // The fill applies only to the added places.
  rec.Narrow.Value().SetLength(1);
  EXPECT_EQ(rec.Narrow.View(), "a");
  rec.Narrow.Value().SetLength(3, '.');
  EXPECT_EQ(rec.Narrow.View(), "a..");

  const uint32_t items[] = {1, 2, 3};
  rec.U32s.Value().Assign(items, 3);
  // The array goes from {1, 2, 3} to {1, 2} and then to {1, 2, 9, 9}: kept elements stay and only
  // new ones take the fill value.
  rec.U32s.Value().Resize(2);
  EXPECT_EQ(rec.U32s.Value().Size(), 2u);
  rec.U32s.Value().Resize(4, 9);
  EXPECT_EQ(rec.U32s.Value()[1], 2u);
  EXPECT_EQ(rec.U32s.Value()[3], 9u);
}

TEST(MsgValues, ResetDetachAndBorrowingApplyToEveryMember) {
  CAllFieldsRecord rec;
  // Only direct members count: a nested record or a record array is one field, whatever it
  // contains.
  EXPECT_EQ(rec.FieldCount(), 16u);
  EXPECT_EQ(rec.U32.Get(), 0xFFFFFFFFu);
  rec.U32.Set(1);
  rec.Wide.SetText(L"x");
  rec.Triple.C.Set(2);
  rec.Pairs.Pairs.Add();
  // This puts a value in an array inside an element of another array, so the calls below have to
  // work through several levels.
  rec.Entries.Add().Numbers.Value().Push(1);

  // Values always own their data: detaching and switching borrowing change
  // nothing that is visible.
  const Bytes before = Written(rec);
  rec.SetBorrowingAll(true);
  rec.DetachAll();
  rec.SetBorrowingAll(false);
  EXPECT_EQ(Written(rec), before);

  // A value read from a buffer stays valid after the buffer is gone.
  {
    Bytes scratch = before;
    CAllFieldsRecord copy;
    ASSERT_TRUE(ReadBytes(copy, scratch));
    // The buffer is overwritten instead of freed, so a value still pointing into it would show up
    // as 0xCC bytes in the comparison.
    scratch.assign(scratch.size(), 0xCC);
    EXPECT_EQ(Written(copy), before);
  }

  rec.ResetAll();
  EXPECT_EQ(rec.U32.Get(), 0xFFFFFFFFu);
  EXPECT_STREQ(rec.Wide.GetText(), L"");
  EXPECT_EQ(rec.Triple.C.Get(), 0xFFFFFFFFu);
  EXPECT_EQ(rec.Pairs.Pairs.Count(), 0u);
  EXPECT_EQ(rec.Entries.Count(), 0u);
  // Comparing with a new record also covers the members not checked one by one above.
  CAllFieldsRecord fresh;
  EXPECT_EQ(Written(rec), Written(fresh));
}

TEST(MsgValues, RecordArrayResizeAddsDefaultsAndFreesTheRest) {
  // The array has no parent record here: a null owner is allowed and the array works by itself.
  CMsgFieldRecordArray<CTripleRecord> arr(nullptr);
  arr.Resize(3);
  EXPECT_EQ(arr.Count(), 3u);
  EXPECT_EQ(arr[2].C.Get(), 0xFFFFFFFFu);
  arr[0].A.Set(5);
  arr.Resize(1);
  EXPECT_EQ(arr.Count(), 1u);
  EXPECT_EQ(arr[0].A.Get(), 5u);
  arr.Reset();
  EXPECT_EQ(arr.Count(), 0u);
}

}  // namespace
