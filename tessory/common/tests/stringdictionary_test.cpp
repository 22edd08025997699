/*
 * Tests the string dictionary through its interface: how keys are trimmed and compared, which
 * calls replace a value and which refuse, and that pairs keep their order. Each test builds its
 * own dictionary with NewDictionary and reads strings through Str, which also fails the test on a
 * null pointer. The later tests cover copying between dictionaries, a dictionary passed to itself,
 * and arguments that point into the dictionary's own storage.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/qkptr.h"
#include "tessory/common/stringdictionary.h"

namespace {

CQKPtr<IStringDictionary> NewDictionary() {
  CQKPtr<IStringDictionary> d;
  EXPECT_EQ(CreateStringDictionary(d.Put()), S_OK);
  return d;
}

std::wstring Str(const wchar_t* s) {
  EXPECT_NE(s, nullptr);
  // Returns a visible marker for null, since building a wstring from a null pointer is undefined.
  return s ? std::wstring(s) : std::wstring(L"<null>");
}

TEST(StringDictionary, CreationAndIdentity) {
  EXPECT_EQ(CreateStringDictionary(nullptr), E_INVALIDARG);
  CQKPtr<IStringDictionary> d = NewDictionary();
  EXPECT_EQ(d->GetCount(), 0);
  void* again = nullptr;
  EXPECT_EQ(d->QueryInterface(QKIID{"IStringDictionary!QKIID"}, &again), S_OK);
  EXPECT_EQ(again, d.Get());
  // Gives back the reference the successful query added; the refused query below adds none.
  d->Release();
  EXPECT_EQ(d->QueryInterface(QKIID{"IObjectList!QKIID"}, &again), E_NOINTERFACE);
}

// How the stored key " Name\t" and the key asked for compare.
struct KeyCase {
  const wchar_t* stored;
  const wchar_t* asked;
  bool found;
};

TEST(StringDictionary, KeyRules) {
  const KeyCase cases[] = {
      {L"  Name\t", L"name", true},          // trimmed, A-Z folded
      {L"Name", L"NAME", true},
      {L"Name", L" \r\nnAmE \v\f", true},    // every ASCII white space trims
      {L"Na me", L"na me", true},            // inner blanks stay
      {L"Na me", L"name", false},
      {L"\u00C4rger", L"\u00E4rger", false},  // letters outside A-Z do not fold
      {L"\u00C4rger", L"\u00C4RGER", true},
      {L"\u0394x", L"\u03B4x", false},
      {L"key", L"key1", false},               // length first
      {L"   ", L"", true},                    // a key that trims to nothing is the empty key
      {L"", L" \t ", true},
      {L"[", L"{", false},                    // neighbours of the letter range are not letters
      {L"@", L"`", false},
  };
  // Each pair of keys gets a fresh dictionary, so an entry from one case can't satisfy the next.
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored='" << c.stored << "' asked='" << c.asked << "'");
    CQKPtr<IStringDictionary> d = NewDictionary();
    ASSERT_EQ(d->Insert(c.stored, L"v"), S_OK);
    EXPECT_EQ(d->Exists(c.asked), c.found);
    EXPECT_EQ(Str(d->Get(c.asked)), c.found ? L"v" : L"");
    // Insert must judge equality as Exists does: a matching key is refused, a different one
    // becomes a second pair.
    EXPECT_EQ(d->Insert(c.asked, L"w"), c.found ? E_UNEXPECTED : S_OK);
    // Holds in both cases: a refused insert leaves the value, and an accepted one adds its own
    // pair.
    EXPECT_EQ(Str(d->Get(c.stored)), L"v");
  }
}

TEST(StringDictionary, InsertStoresTrimmedKeyInItsCase) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  EXPECT_EQ(d->Insert(L"  Content-Type \t", L"text"), S_OK);
  // The outer blanks are gone but the capitals remain, as case is ignored in comparing and not in
  // storing.
  EXPECT_EQ(Str(d->GetKey(0)), L"Content-Type");
  EXPECT_TRUE(d->Exists(L"content-type"));
  EXPECT_EQ(Str(d->Get(L"CONTENT-TYPE")), L"text");
  // An insert of a key equal but for case leaves the stored pair.
  EXPECT_EQ(d->Insert(L"CONTENT-type", L"other"), E_UNEXPECTED);
  EXPECT_EQ(d->GetCount(), 1);
  EXPECT_EQ(Str(d->Get(L"content-type")), L"text");
}

TEST(StringDictionary, SetReplacesValueAndKeepsStoredKeyText) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  d->Set(L" Host ", L"a");
  // Finds the pair stored as "Host", so the count stays at two after "port" is added.
  d->Set(L"HOST", L"b");
  d->Set(L"port", nullptr);
  ASSERT_EQ(d->GetCount(), 2);
  EXPECT_EQ(Str(d->GetKey(0)), L"Host");
  EXPECT_EQ(Str(d->GetValue(0)), L"b");
  EXPECT_EQ(Str(d->GetKey(1)), L"port");
  EXPECT_EQ(Str(d->GetValue(1)), L"");
}

TEST(StringDictionary, MissingAndEmptyValuesDifferOnlyInExists) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  EXPECT_EQ(d->Insert(L"empty", nullptr), S_OK);
  // Get returns the same empty string for a stored null value and for a missing key, so Exists is
  // the call that separates them.
  EXPECT_EQ(Str(d->Get(L"empty")), L"");
  EXPECT_EQ(Str(d->Get(L"missing")), L"");
  EXPECT_TRUE(d->Exists(L"empty"));
  EXPECT_FALSE(d->Exists(L"missing"));
}

TEST(StringDictionary, NullKeysAreRefused) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  EXPECT_EQ(d->Insert(nullptr, L"v"), E_INVALIDARG);
  // Set and Remove return nothing, so the count of 0 at the end is what shows they had no effect.
  d->Set(nullptr, L"v");
  d->Remove(nullptr);
  EXPECT_FALSE(d->Exists(nullptr));
  EXPECT_EQ(Str(d->Get(nullptr)), L"");
  EXPECT_EQ(d->GetCount(), 0);
}

TEST(StringDictionary, RemoveKeepsOrder) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  for (const wchar_t* k : {L"a", L"b", L"c", L"d"}) d->Insert(k, k);
  // Remove trims and folds its key like the lookups, so this takes out "b".
  d->Remove(L" B ");
  // Removing an absent key does nothing.
  d->Remove(L"zz");
  ASSERT_EQ(d->GetCount(), 3);
  EXPECT_EQ(Str(d->GetKey(0)), L"a");
  EXPECT_EQ(Str(d->GetKey(1)), L"c");
  EXPECT_EQ(Str(d->GetKey(2)), L"d");
  EXPECT_EQ(d->RemoveAt(0), S_OK);
  // The later pairs move down by one, so "c" now has index 0.
  EXPECT_EQ(Str(d->GetKey(0)), L"c");
  d->Clear();
  EXPECT_EQ(d->GetCount(), 0);
}

TEST(StringDictionary, IndexBoundaries) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  d->Insert(L"a", L"1");
  d->Insert(L"b", L"2");
  // With two pairs, 2 is the first index past the end. The negative values turn into large
  // unsigned ones and fail the same comparison.
  const int32_t bad[] = {-1, 2, 3, INT32_MIN, INT32_MAX};
  for (int32_t i : bad) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Str(d->GetKey(i)), L"");
    EXPECT_EQ(Str(d->GetValue(i)), L"");
    EXPECT_EQ(d->SetValue(i, L"x"), E_INVALIDARG);
    EXPECT_EQ(d->RemoveAt(i), E_INVALIDARG);
  }
  EXPECT_EQ(d->GetCount(), 2);
  EXPECT_EQ(d->SetValue(1, nullptr), S_OK);
  EXPECT_EQ(Str(d->GetValue(1)), L"");
  EXPECT_EQ(d->SetValue(0, L"z"), S_OK);
  EXPECT_EQ(Str(d->Get(L"a")), L"z");
  EXPECT_EQ(d->RemoveAt(1), S_OK);
  // The same index is refused now, because one pair is left and 0 is its index.
  EXPECT_EQ(d->RemoveAt(1), E_INVALIDARG);
  EXPECT_EQ(d->RemoveAt(0), S_OK);
  EXPECT_EQ(d->RemoveAt(0), E_INVALIDARG);
}

TEST(StringDictionary, AssignCopiesInOrder) {
  CQKPtr<IStringDictionary> from = NewDictionary();
  from->Insert(L"x", L"1");
  from->Insert(L"Y", L"2");
  CQKPtr<IStringDictionary> d = NewDictionary();
  // A pair that the source lacks, to show that Assign replaces the contents where Merge would keep
  // it.
  d->Insert(L"old", L"gone");
  EXPECT_EQ(d->Assign(from.Get()), S_OK);
  ASSERT_EQ(d->GetCount(), 2);
  EXPECT_EQ(Str(d->GetKey(0)), L"x");
  EXPECT_EQ(Str(d->GetKey(1)), L"Y");
  EXPECT_EQ(Str(d->Get(L"y")), L"2");
  EXPECT_FALSE(d->Exists(L"old"));

  // Null counts as an empty source: the pairs go, and S_FALSE tells this from a real copy.
  EXPECT_EQ(d->Assign(nullptr), S_FALSE);
  EXPECT_EQ(d->GetCount(), 0);
}

TEST(StringDictionary, AssignToItselfKeepsThePairs) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  d->Insert(L"k", L"v");
  // Without the check for itself, Assign would clear the pairs before reading them.
  EXPECT_EQ(d->Assign(d.Get()), S_OK);
  ASSERT_EQ(d->GetCount(), 1);
  EXPECT_EQ(Str(d->Get(L"k")), L"v");
}

TEST(StringDictionary, CloneIsIndependent) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  d->Insert(L"a", L"1");
  d->Insert(L"b", L"2");
  EXPECT_EQ(d->Clone(nullptr), E_INVALIDARG);
  CQKPtr<IStringDictionary> c;
  ASSERT_EQ(d->Clone(c.Put()), S_OK);
  ASSERT_NE(c.Get(), d.Get());
  // The count goes from 1 to 2 and back, which shows the clone was handed over with a single
  // reference.
  EXPECT_EQ(c->AddRef(), 2u);
  EXPECT_EQ(c->Release(), 1u);
  // Changed after cloning, so the clone's "1" below proves the strings were copied.
  d->Set(L"a", L"changed");
  ASSERT_EQ(c->GetCount(), 2);
  EXPECT_EQ(Str(c->GetKey(0)), L"a");
  EXPECT_EQ(Str(c->GetValue(0)), L"1");
  EXPECT_EQ(Str(c->GetKey(1)), L"b");
}

TEST(StringDictionary, MergeReplacesAndAppends) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  d->Insert(L"Keep", L"k");
  d->Insert(L"Over", L"old");
  CQKPtr<IStringDictionary> from = NewDictionary();
  // Differs from the stored "Over" in case alone, so Merge must replace that value and not add a
  // pair.
  from->Insert(L"OVER", L"new");
  from->Insert(L"Added", L"a");
  EXPECT_EQ(d->Merge(from.Get()), S_OK);
  ASSERT_EQ(d->GetCount(), 3);
  EXPECT_EQ(Str(d->GetKey(0)), L"Keep");
  EXPECT_EQ(Str(d->GetKey(1)), L"Over");  // the stored key text stays
  EXPECT_EQ(Str(d->GetValue(1)), L"new");
  EXPECT_EQ(Str(d->GetKey(2)), L"Added");
  EXPECT_EQ(Str(d->GetValue(2)), L"a");

  // Unlike Assign, Merge leaves the pairs alone when given null.
  EXPECT_EQ(d->Merge(nullptr), S_FALSE);
  EXPECT_EQ(d->GetCount(), 3);
  // Merging a dictionary into itself changes nothing, as each key already has its value.
  EXPECT_EQ(d->Merge(d.Get()), S_OK);
  EXPECT_EQ(d->GetCount(), 3);
  EXPECT_EQ(Str(d->GetValue(1)), L"new");
}

// Values handed back in may point into the dictionary itself.
TEST(StringDictionary, ArgumentsPointingIntoTheDictionary) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  d->Insert(L"a", L"first value, long enough to live on the heap");
  // Forty inserts make the vector grow several times while the value argument still points at pair
  // 0.
  for (int i = 0; i < 40; ++i) {
    const std::wstring key = L"k" + std::to_wstring(i);
    EXPECT_EQ(d->Insert(key.c_str(), d->GetValue(0)), S_OK);
  }
  // There are 41 pairs, so index 40 is the last one, "k39". Both arguments point into the
  // dictionary, and the key finds the pair it came from.
  d->Set(d->GetKey(0), d->GetValue(40));
  // Source and target are the same string, so the new text must be copied before the old is let
  // go.
  EXPECT_EQ(d->SetValue(1, d->GetValue(1)), S_OK);
  EXPECT_EQ(Str(d->GetValue(40)), L"first value, long enough to live on the heap");
  EXPECT_EQ(Str(d->GetValue(0)), L"first value, long enough to live on the heap");
}

}  // namespace
