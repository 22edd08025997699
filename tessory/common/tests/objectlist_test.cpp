/*
 * Tests the object list through its interface, chiefly by counting references. CProbe objects live
 * on the stack and report how many references the list holds, so a leaked or doubly dropped one
 * shows up as a wrong count. CReentrant calls back into the list when its last reference goes,
 * which reveals the state the list is in at that moment. The other tests cover null entries and
 * the limits of the index.
 */
#include <gtest/gtest.h>

#include "shared/qkptr.h"
#include "tessory/common/objectlist.h"
#include "tessory/common/tests/probe.h"

namespace {

CQKPtr<IObjectList> NewList() {
  CQKPtr<IObjectList> l;
  EXPECT_EQ(CreateObjectList(l.Put()), S_OK);
  return l;
}

int32_t CountOf(IObjectList* l) {
  // Starts at -1, which no list can report, so a call that writes nothing is noticed.
  int32_t n = -1;
  EXPECT_EQ(l->GetCount(&n), S_OK);
  return n;
}

IQKUnknown* At(IObjectList* l, int32_t index) {
  void* out = nullptr;
  if (l->GetAt(index, IQKUnknown::Iid(), &out) != S_OK) return nullptr;
  auto* p = static_cast<IQKUnknown*>(out);
  // Drops the reference GetAt added, so the returned pointer is borrowed and good for comparing
  // while the list still holds the entry.
  p->Release();
  return p;
}

TEST(ObjectList, CreationAndIdentity) {
  EXPECT_EQ(CreateObjectList(nullptr), E_INVALIDARG);
  CQKPtr<IObjectList> l = NewList();
  EXPECT_EQ(CountOf(l.Get()), 0);
  EXPECT_EQ(l->GetCount(nullptr), E_INVALIDARG);
  void* again = nullptr;
  EXPECT_EQ(l->QueryInterface(QKIID{"IObjectList!QKIID"}, &again), S_OK);
  // Gives back the reference QueryInterface added through `again`; the one left belongs to `l`.
  EXPECT_EQ(l->Release(), 1u);
}

TEST(ObjectList, EachEntryHoldsOneReference) {
  CProbe a, b;
  {
    CQKPtr<IObjectList> l = NewList();
    EXPECT_EQ(l->Add(&a), S_OK);
    EXPECT_EQ(l->Add(&a), S_OK);
    EXPECT_EQ(l->Add(&b), S_OK);
    // The same object added twice holds two references, one per entry.
    EXPECT_EQ(a.Count(), 2u);
    EXPECT_EQ(b.Count(), 1u);

    // Replacing drops exactly the old entry's reference.
    EXPECT_EQ(l->SetAt(0, &b), S_OK);
    EXPECT_EQ(a.Count(), 1u);
    EXPECT_EQ(b.Count(), 2u);
    // Setting an entry to the object it already holds changes no count.
    EXPECT_EQ(l->SetAt(0, &b), S_OK);
    EXPECT_EQ(b.Count(), 2u);

    // The list is now b, a, b, so this removes the last entry for `a`.
    EXPECT_EQ(l->RemoveAt(1), S_OK);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(CountOf(l.Get()), 2);

    // A clone adds one reference per entry; the clone's release drops them.
    CQKPtr<IObjectList> c;
    EXPECT_EQ(l->Clone(nullptr), E_INVALIDARG);
    ASSERT_EQ(l->Clone(c.Put()), S_OK);
    // Two entries for `b` in the list and two in the clone.
    EXPECT_EQ(b.Count(), 4u);
    EXPECT_EQ(CountOf(c.Get()), 2);
    c = nullptr;
    EXPECT_EQ(b.Count(), 2u);

    EXPECT_EQ(l->Clear(), S_OK);
    EXPECT_EQ(b.Count(), 0u);
    EXPECT_EQ(CountOf(l.Get()), 0);
    // Left in the list on purpose, for the check after the scope ends.
    l->Add(&a);
  }
  // Destroying the list drops what it held.
  EXPECT_EQ(a.Count(), 0u);
}

TEST(ObjectList, GetAtQueriesTheEntry) {
  CProbe a;
  CQKPtr<IObjectList> l = NewList();
  l->Add(&a);
  void* out = nullptr;
  ASSERT_EQ(l->GetAt(0, IQKUnknown::Iid(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IQKUnknown*>(&a));
  EXPECT_EQ(a.Count(), 2u);  // the caller's new reference
  static_cast<IQKUnknown*>(out)->Release();

  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(l->GetAt(0, IProbeOther::Iid(), &out), E_NOINTERFACE);
  // The refused query added no reference; the list's own remains.
  EXPECT_EQ(a.Count(), 1u);
  EXPECT_EQ(l->GetAt(0, IQKUnknown::Iid(), nullptr), E_INVALIDARG);
}

TEST(ObjectList, NullEntriesAreCounted) {
  CQKPtr<IObjectList> l = NewList();
  EXPECT_EQ(l->Add(nullptr), S_OK);
  EXPECT_EQ(l->InsertAt(0, nullptr), S_OK);
  EXPECT_EQ(CountOf(l.Get()), 2);
  // A non-null start shows that GetAt itself writes the null.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_LT(l->GetAt(0, IQKUnknown::Iid(), &out), 0);
  EXPECT_EQ(out, nullptr);
  CProbe a;
  EXPECT_EQ(l->SetAt(1, &a), S_OK);
  EXPECT_EQ(l->SetAt(1, nullptr), S_OK);
  EXPECT_EQ(a.Count(), 0u);
}

TEST(ObjectList, IndexBoundaries) {
  CProbe a, b, c;
  CQKPtr<IObjectList> l = NewList();
  EXPECT_EQ(l->RemoveAt(0), E_INVALIDARG);
  EXPECT_EQ(l->InsertAt(1, &a), E_INVALIDARG);
  EXPECT_EQ(l->InsertAt(-1, &a), E_INVALIDARG);
  // The refused inserts must not have kept a reference.
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(l->InsertAt(0, &a), S_OK);   // index equal to the count appends
  EXPECT_EQ(l->InsertAt(1, &c), S_OK);
  EXPECT_EQ(l->InsertAt(1, &b), S_OK);   // before the entry at the index
  EXPECT_EQ(l->InsertAt(4, &b), E_INVALIDARG);
  EXPECT_EQ(At(l.Get(), 0), &a);
  EXPECT_EQ(At(l.Get(), 1), &b);
  EXPECT_EQ(At(l.Get(), 2), &c);
  // With three entries, 3 is the first index past the end; the extremes test the cast to unsigned.
  for (int32_t i : {-1, 3, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(i);
    void* out = nullptr;
    EXPECT_EQ(l->GetAt(i, IQKUnknown::Iid(), &out), E_INVALIDARG);
    EXPECT_EQ(l->SetAt(i, &a), E_INVALIDARG);
    EXPECT_EQ(l->RemoveAt(i), E_INVALIDARG);
  }
  EXPECT_EQ(a.Count(), 1u);
  EXPECT_EQ(b.Count(), 1u);
  EXPECT_EQ(c.Count(), 1u);
}

// An entry whose last reference goes while it is removed may reach back into
// the list from its destructor; the list is whole by then.
class CReentrant final : public IQKUnknown {
 public:
  // The list is held by a plain pointer: a counted one would form a cycle with the entry that
  // refers back to this object.
  explicit CReentrant(IObjectList* list) : m_list(list) {}
  HRESULT QueryInterface(const QKIID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++m_count; }
  ULONG Release() override {
    // Runs inside the list's own call, when the last reference is dropped.
    if (--m_count == 0) m_list->GetCount(&seenCount);
    return m_count;
  }
  int32_t seenCount = -1;

 private:
  IObjectList* m_list;
  ULONG m_count = 0;
};

TEST(ObjectList, ReleaseHappensAfterTheListIsConsistent) {
  CQKPtr<IObjectList> l = NewList();
  CReentrant r(l.Get());
  CProbe p;
  l->Add(&p);
  l->Add(&r);
  l->Add(&p);
  EXPECT_EQ(l->RemoveAt(1), S_OK);
  // Three entries less the removed one: the vector had already closed the gap.
  EXPECT_EQ(r.seenCount, 2);
  l->Add(&r);
  EXPECT_EQ(l->SetAt(2, &p), S_OK);
  // The replacement was in place before the old entry was released, so the count is still 3.
  EXPECT_EQ(r.seenCount, 3);
  l->Add(&r);
  EXPECT_EQ(l->Clear(), S_OK);
  // Clear had emptied the list before releasing its entries.
  EXPECT_EQ(r.seenCount, 0);
}

}  // namespace
