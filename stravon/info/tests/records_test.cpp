// Program items, product records and permission data.
#include <gtest/gtest.h>

#include <cstring>

#include "shared/buffer.h"
#include "shared/pooled.h"
#include "stravon/info/permissiondata.h"
#include "stravon/info/productinfo.h"
#include "stravon/info/programitem.h"
#include "tessory/common/stringdictionary.h"

namespace {

// Each row gives the inputs and the resolved end and length. The last row is one below the
// open-end marker, so it counts as an ordinary end and its full length is returned.
TEST(ProgramItem, EndAndLengthTable) {
  struct Case {
    uint32_t start, end, wantEnd, wantLength;
  } cases[] = {
      {100, 160, 160, 60},
      {100, 100, 100, 0},
      {100, 0xFFFFFFFFu, 100, 0},  // open end
      {100, 40, 40, 0},            // end before start: no wrapped length
      {0, 0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    // Names the range in a failure message, since the checks are the same lines for each row.
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    CQKPtr<IProgramItem> item;
    ASSERT_EQ(CreateProgramItem(L"News", c.start, c.end, item.Put()), S_OK);
    uint32_t v = 0;
    EXPECT_EQ(item->GetStart(&v), S_OK);
    EXPECT_EQ(v, c.start);
    EXPECT_EQ(item->GetEnd(&v), S_OK);
    EXPECT_EQ(v, c.wantEnd);
    EXPECT_EQ(item->GetLength(&v), S_OK);
    EXPECT_EQ(v, c.wantLength);
    const wchar_t* t = nullptr;
    EXPECT_EQ(item->GetTitle(&t), S_OK);
    EXPECT_STREQ(t, L"News");
  }
}

TEST(ProgramItem, NewItemDefaults) {
  // Made directly from the pool, because CreateProgramItem would overwrite all three defaults.
  CQKPtr<CProgramItem> item = CreatePooled<CProgramItem>();
  uint32_t v = 0;
  item->GetStart(&v);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // The start is 0xFFFFFFFF and the end is open, which gives a length of 0.
  item->GetLength(&v);
  EXPECT_EQ(v, 0u);
  const wchar_t* t = nullptr;
  item->GetTitle(&t);
  EXPECT_STREQ(t, L"");
  item->SetTitle(nullptr);
  item->GetTitle(&t);
  EXPECT_STREQ(t, L"");
  // The extra smart pointer holds its own reference to the item while the query runs.
  EXPECT_TRUE(CQKPtr<IProgramItem>(item.Get()).Query<IQKUnknown>());
  EXPECT_EQ(item->GetEnd(nullptr), E_POINTER);
}

// The second dictionary is passed as null on purpose: it is a valid input, and its getter then
// gives null with S_OK.
TEST(ProductInfo, ValuesAndDictionaries) {
  CQKPtr<IStringDictionary> d1;
  ASSERT_EQ(CreateStringDictionary(d1.Put()), S_OK);
  CQKPtr<IProductInfo> p;
  ASSERT_EQ(CreateProductInfo(5, 6, d1.Get(), nullptr, p.Put()), S_OK);
  uint32_t v = 0;
  p->GetValue1(&v);
  EXPECT_EQ(v, 5u);
  p->GetValue2(&v);
  EXPECT_EQ(v, 6u);
  CQKPtr<IStringDictionary> got;
  EXPECT_EQ(p->GetDictionary1(got.Put()), S_OK);
  EXPECT_EQ(got.Get(), d1.Get());
  EXPECT_EQ(p->GetDictionary2(got.Put()), S_OK);
  EXPECT_FALSE(got);

  // Skips CreateProductInfo to see the members' own defaults, 0 and no dictionary.
  CQKPtr<CProductInfo> fresh = CreatePooled<CProductInfo>();
  fresh->GetValue1(&v);
  EXPECT_EQ(v, 0u);
  fresh->GetDictionary1(got.Put());
  EXPECT_FALSE(got);
}

TEST(PermissionData, DefaultsNamesValuesAndBuffer) {
  CQKPtr<IPermissionData> p;
  ASSERT_EQ(CreatePermissionData(p.Put()), S_OK);
  const wchar_t* name = nullptr;
  EXPECT_EQ(p->GetName(&name), S_OK);
  EXPECT_STREQ(name, L"");
  // Ones beforehand make sure that the zeros below come from the object.
  uint32_t values[4] = {1, 1, 1, 1};
  EXPECT_EQ(p->GetValues(values), S_OK);
  // The OR is 0 only if all four values are 0.
  EXPECT_EQ(values[0] | values[1] | values[2] | values[3], 0u);
  CQKPtr<IBuffer> buf;
  EXPECT_EQ(p->GetBuffer(buf.Put()), S_OK);
  EXPECT_FALSE(buf);

  EXPECT_EQ(p->SetName(L"member"), S_OK);
  // A name is set first, so that null is seen to clear it.
  EXPECT_EQ(p->SetName(nullptr), S_OK);  // the empty name, not a failure
  p->GetName(&name);
  EXPECT_STREQ(name, L"");

  const uint32_t set[4] = {0xA, 0xB, 0xC, 0xD};
  EXPECT_EQ(p->SetValues(set), S_OK);
  p->GetValues(values);
  EXPECT_EQ(std::memcmp(values, set, sizeof set), 0);
  // Unlike the name and the buffer, the values cannot be cleared with null; the call is refused
  // and the stored ones stay.
  EXPECT_EQ(p->SetValues(nullptr), E_POINTER);
  EXPECT_EQ(p->GetValues(nullptr), E_POINTER);

  ASSERT_EQ(MakeBuffer("xyz", 3, buf.Put()), S_OK);
  EXPECT_EQ(p->SetBuffer(buf.Get()), S_OK);
  CQKPtr<IBuffer> got;
  p->GetBuffer(got.Put());
  // The same object comes back, not a copy of its bytes.
  EXPECT_EQ(got.Get(), buf.Get());
  // Null drops the held reference; the buffer lives on through the test's own pointers.
  EXPECT_EQ(p->SetBuffer(nullptr), S_OK);
  p->GetBuffer(got.Put());
  EXPECT_FALSE(got);
}

}  // namespace
