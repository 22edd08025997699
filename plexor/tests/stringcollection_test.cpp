// The string collection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plexor/stringcollection.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"

namespace {

// Copies the items in index order, so comparisons against a list check their positions too.
std::vector<std::wstring> Items(IStringCollection* c) {
  std::vector<std::wstring> out;
  for (int32_t i = 0; i < c->GetCount(); ++i) out.emplace_back(c->GetAt(i));
  return out;
}

// Null pointers may be passed as items, since each one goes straight to Add.
CQKPtr<IStringCollection> Make(std::initializer_list<const wchar_t*> items) {
  CQKPtr<IStringCollection> c;
  EXPECT_EQ(CreateStringCollection(c.Put()), S_OK);
  for (const wchar_t* item : items) c->Add(item);
  return c;
}

TEST(StringCollectionTest, AddSetInsertRemove) {
  CQKPtr<IStringCollection> c = Make({});
  EXPECT_EQ(c->Add(L"a"), 0);
  // Add returns the index of the new item and accepts null, which still takes up a place.
  EXPECT_EQ(c->Add(nullptr), 1);
  EXPECT_EQ(c->SetAt(1, L"c"), S_OK);
  // Inserting at 1 moves "c" from 1 to 2, which gives a, b, c.
  EXPECT_EQ(c->InsertAt(1, L"b"), S_OK);
  EXPECT_EQ(Items(c.Get()), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_EQ(c->RemoveAt(0), S_OK);
  EXPECT_EQ(Items(c.Get()), (std::vector<std::wstring>{L"b", L"c"}));
  c->Clear();
  EXPECT_EQ(c->GetCount(), 0);
}

TEST(StringCollectionTest, IndexesOutOfRange) {
  CQKPtr<IStringCollection> c = Make({L"x", L"y"});
  // Index 2 equals the count. InsertAt refuses it as well, so appending is left to Add. GetAt
  // answers a bad index with an empty string, not null.
  for (int32_t index : {2, 3, -1, INT32_MIN}) {
    EXPECT_EQ(c->SetAt(index, L"z"), E_INVALIDARG) << index;
    EXPECT_EQ(c->InsertAt(index, L"z"), E_INVALIDARG) << index;
    EXPECT_EQ(c->RemoveAt(index), E_INVALIDARG) << index;
    EXPECT_STREQ(c->GetAt(index), L"") << index;
  }
  EXPECT_EQ(Items(c.Get()), (std::vector<std::wstring>{L"x", L"y"}));
}

// Find returns the first match, 1 and not 2, and compares case exactly. Null is looked up as the
// empty string, found at 3.
TEST(StringCollectionTest, FindCountsCase) {
  CQKPtr<IStringCollection> c = Make({L"ABC", L"abc", L"abc", L""});
  EXPECT_EQ(c->Find(L"abc"), 1);
  EXPECT_EQ(c->Find(L"Abc"), -1);
  EXPECT_EQ(c->Find(nullptr), 3);
  CQKPtr<IStringCollection> upper = Make({L"ABC"});
  EXPECT_EQ(upper->Find(L"abc"), -1);
}

TEST(StringCollectionTest, AssignAndClone) {
  CQKPtr<IStringCollection> a = Make({L"1", L"2"});
  CQKPtr<IStringCollection> b = Make({L"old"});
  EXPECT_EQ(b->Assign(a.Get()), S_OK);
  EXPECT_EQ(Items(b.Get()), Items(a.Get()));
  // Assigning null empties the collection and reports S_FALSE, which still counts as success.
  EXPECT_EQ(b->Assign(nullptr), S_FALSE);
  EXPECT_EQ(b->GetCount(), 0);
  // Assigning a collection to itself must not clear the items before they are copied.
  EXPECT_EQ(a->Assign(a.Get()), S_OK);
  EXPECT_EQ(Items(a.Get()), (std::vector<std::wstring>{L"1", L"2"}));

  CQKPtr<IStringCollection> copy;
  ASSERT_EQ(a->Clone(copy.Put()), S_OK);
  // Changed after cloning to prove that the copy has its own items.
  a->SetAt(0, L"changed");
  EXPECT_EQ(Items(copy.Get()), (std::vector<std::wstring>{L"1", L"2"}));
  CQKPtr<IQKUnknown> unknown;
  EXPECT_EQ(copy->QueryInterface(IQKUnknown::Iid(), unknown.PutVoid()), S_OK);
  CQKPtr<IStringDictionary> none;
  EXPECT_EQ(copy->QueryInterface(QKIID{"IStringDictionary!QKIID"}, none.PutVoid()), E_NOINTERFACE);
}

}  // namespace
