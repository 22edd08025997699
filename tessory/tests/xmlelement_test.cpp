/*
 * Checks the XML element tree: searching, inserting and removing children by index and by name,
 * reference counts, refusal of cycles, and names, values and attributes. Trees are built by hand
 * from new elements or loaded from short XML texts, and Dump turns a whole element into one string
 * so that two trees can be compared. Several tests read reference counts from the return value of
 * AddRef and undo that call right after.
 */
#include <gtest/gtest.h>

#include "shared/pooled.h"
#include "tessory/tessory.h"
#include "tessory/tests/xmltestutil.h"

namespace {

using xmltest::Dump;
using xmltest::LoadUtf8;
using xmltest::NewElement;

// Children of the root: a0 b1 a2 c3 A4
class XmlChildren : public ::testing::Test {
 protected:
  // Loaded anew for each test; the indexes in the tests below refer to this list of five.
  void SetUp() override { ASSERT_EQ(LoadUtf8(root.Get(), "<r><a/><b/><a/><c/><A/></r>"), S_OK); }
  CQKPtr<IXmlElementX> root = NewElement();
};

TEST_F(XmlChildren, FindForwardAndBackward) {
  int32_t i = -1;
  EXPECT_EQ(root->FindFirstChild(L"a", &i), S_OK);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(root->FindLastChild(L"a", &i), S_OK);
  EXPECT_EQ(i, 4);  // names fold A-Z
  EXPECT_EQ(root->FindFirstChild(L"z", &i), E_FAIL);
  EXPECT_EQ(root->FindLastChild(L"z", &i), E_FAIL);

  // The usual walk: first, then next until E_FAIL.
  std::vector<int32_t> seen;
  // The search goes on behind the index passed in, so feeding `i` back as both start and result
  // visits each match once. E_FAIL after the last match ends the loop.
  for (HRESULT hr = root->FindFirstChild(L"A", &i); SUCCEEDED(hr); hr = root->FindNextChild(L"A", i, &i))
    seen.push_back(i);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 2, 4}));

  // The start index itself is not examined: from 4, which matches, the search backward gives 2,
  // and from 0 nothing is left to look at.
  EXPECT_EQ(root->FindPrevChild(L"a", 4, &i), S_OK);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(root->FindPrevChild(L"a", 0, &i), E_FAIL);
  EXPECT_EQ(root->FindNextChild(L"a", 4, &i), E_FAIL);
}

// Searches answer a start index outside the list with E_INVALIDARG, while access to a child
// answers E_UNEXPECTED. InsertChild takes one index more than the others, the count itself, so 6
// is the first one refused here. In an empty element even 0 is out of range.
TEST_F(XmlChildren, IndexesOutOfRange) {
  int32_t i = 0;
  EXPECT_EQ(root->FindNextChild(L"a", 5, &i), E_INVALIDARG);
  EXPECT_EQ(root->FindNextChild(L"a", -1, &i), E_INVALIDARG);
  EXPECT_EQ(root->FindPrevChild(L"a", 5, &i), E_INVALIDARG);
  EXPECT_EQ(root->FindPrevChild(L"a", -1, &i), E_INVALIDARG);
  CQKPtr<IXmlElementX> c;
  EXPECT_EQ(root->GetChild(5, c.Put()), E_UNEXPECTED);
  EXPECT_EQ(root->GetChild(-1, c.Put()), E_UNEXPECTED);
  EXPECT_EQ(root->RemoveChild(5), E_UNEXPECTED);
  EXPECT_EQ(root->InsertChild(6, NewElement().Get()), E_UNEXPECTED);
  EXPECT_EQ(root->InsertChild(-1, NewElement().Get()), E_UNEXPECTED);

  CQKPtr<IXmlElementX> empty = NewElement();
  EXPECT_EQ(empty->FindPrevChild(L"a", 0, &i), E_INVALIDARG);
  EXPECT_EQ(empty->FindNextChild(L"a", 0, &i), E_INVALIDARG);
  EXPECT_EQ(empty->RemoveChild(0), E_UNEXPECTED);
}

TEST_F(XmlChildren, InsertRemoveAndIdentity) {
  CQKPtr<IXmlElementX> x = NewElement();
  x->SetName(L"x");
  EXPECT_EQ(root->InsertChild(5, x.Get()), S_OK);  // at the count: appended
  // x now stands at 0 and, pushed along by this insertion, at 6. Removing the one at 0 moves the
  // other back to 5.
  EXPECT_EQ(root->InsertChild(0, x.Get()), S_OK);  // twice in one list is no cycle
  int32_t i = -1;
  EXPECT_EQ(root->IndexOfChild(x.Get(), &i), S_OK);
  EXPECT_EQ(i, 0);  // the first occurrence of that very object
  EXPECT_EQ(root->RemoveChild(0), S_OK);
  EXPECT_EQ(root->IndexOfChild(x.Get(), &i), S_OK);
  EXPECT_EQ(i, 5);
  // The search compares objects, not names or contents, so a fresh element is not found.
  EXPECT_EQ(root->IndexOfChild(NewElement().Get(), &i), E_FAIL);

  CQKPtr<IXmlElementX> got;
  EXPECT_EQ(root->GetChildByName(L"C", got.Put()), S_OK);
  EXPECT_EQ(root->IndexOfChild(got.Get(), &i), S_OK);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(root->GetChildByName(L"q", got.Put()), E_FAIL);
  EXPECT_EQ(root->AppendChild(nullptr), E_INVALIDARG);
  EXPECT_EQ(root->InsertChild(0, nullptr), E_INVALIDARG);
}

TEST(XmlElement, ChildrenHoldOneReferenceEach) {
  CQKPtr<IXmlElementX> parent = NewElement();
  CQKPtr<IXmlElementX> child = NewElement();
  parent->AppendChild(child.Get());
  // Three references: the variable `child`, the parent's list, and this AddRef. Once the parent
  // lets go, through RemoveChild or Clear, the same probe gives 2.
  EXPECT_EQ(child->AddRef(), 3u);
  child->Release();
  parent->RemoveChild(0);
  EXPECT_EQ(child->AddRef(), 2u);
  child->Release();
  parent->AppendChild(child.Get());
  parent->Clear();
  EXPECT_EQ(child->AddRef(), 2u);
  child->Release();
}

// The chain is a, b, c. Putting a under c, or b under c, would close a ring of references that
// could no longer be released, so both are refused, as is an element inside itself.
TEST(XmlElement, CyclesAreRefused) {
  CQKPtr<IXmlElementX> a = NewElement();
  CQKPtr<IXmlElementX> b = NewElement();
  CQKPtr<IXmlElementX> c = NewElement();
  ASSERT_EQ(a->AppendChild(b.Get()), S_OK);
  ASSERT_EQ(b->AppendChild(c.Get()), S_OK);
  EXPECT_EQ(a->AppendChild(a.Get()), E_INVALIDARG);
  EXPECT_EQ(c->AppendChild(a.Get()), E_INVALIDARG);
  EXPECT_EQ(c->InsertChild(0, b.Get()), E_INVALIDARG);
  // The same element may appear twice where no cycle forms.
  EXPECT_EQ(a->AppendChild(c.Get()), S_OK);
}

// Name and value differ when unset: reading a missing name fails, a missing value reads as empty
// text. Likewise a null name is refused, while a null value just empties the element.
TEST(XmlElement, NameAndValue) {
  CQKPtr<IXmlElementX> e = NewElement();
  const wchar_t* text = nullptr;
  EXPECT_EQ(e->GetName(&text), E_UNEXPECTED);
  EXPECT_EQ(e->GetValue(&text), S_OK);
  EXPECT_STREQ(text, L"");
  EXPECT_EQ(e->SetName(nullptr), E_INVALIDARG);
  EXPECT_EQ(e->SetName(L"Caf\u00c9"), S_OK);
  bool same = false;
  EXPECT_EQ(e->IsName(L"cAF\u00c9", &same), S_OK);
  EXPECT_TRUE(same);
  EXPECT_EQ(e->IsName(L"caf\u00e9", &same), S_OK);  // only A-Z fold
  EXPECT_FALSE(same);
  EXPECT_EQ(e->IsName(nullptr, &same), E_UNEXPECTED);
  EXPECT_EQ(e->SetValue(nullptr), S_OK);
  EXPECT_EQ(e->GetValue(&text), S_OK);
  EXPECT_STREQ(text, L"");
}

// A caller may keep the dictionary across Load and Clear and sees the new contents in it. The old
// "k" is gone after the load: the one entry left comes from the attribute K and is found under
// either case.
TEST(XmlElement, AttributesAreTheElementsOwn) {
  CQKPtr<IXmlElementX> e = NewElement();
  CQKPtr<IStringDictionary> a, again;
  ASSERT_EQ(e->GetAttributes(a.Put()), S_OK);
  a->Set(L"k", L"v");
  ASSERT_EQ(LoadUtf8(e.Get(), "<x K='1'/>"), S_OK);  // the same dictionary, refilled
  EXPECT_EQ(a->GetCount(), 1);
  EXPECT_STREQ(a->Get(L"k"), L"1");
  e->Clear();
  e->GetAttributes(again.Put());
  EXPECT_EQ(a.Get(), again.Get());
  EXPECT_EQ(a->GetCount(), 0);
}

// The second load leaves no trace of the first one's attribute, text or child.
TEST(XmlElement, LoadClearsFirst) {
  CQKPtr<IXmlElementX> e = NewElement();
  ASSERT_EQ(LoadUtf8(e.Get(), "<x a='1'>t<c/></x>"), S_OK);
  ASSERT_EQ(LoadUtf8(e.Get(), "<y/>"), S_OK);
  EXPECT_EQ(Dump(e.Get()), L"y[]{''}");
  // The end tag does not match, so the load fails; the element is then empty and does not fall
  // back to "y".
  EXPECT_EQ(LoadUtf8(e.Get(), "<x a='1'>t<c/></z>"), E_FAIL);
  EXPECT_EQ(Dump(e.Get()), L"[]{''}");
}

TEST(XmlElement, CloneIsDeep) {
  CQKPtr<IXmlElementX> e = NewElement();
  ASSERT_EQ(LoadUtf8(e.Get(), "<r k='1'>t<a x='2'>u<b/></a><c/></r>"), S_OK);
  CQKPtr<IXmlElementX> copy;
  ASSERT_EQ(e->Clone(copy.Put()), S_OK);
  EXPECT_EQ(Dump(copy.Get()), Dump(e.Get()));
  CQKPtr<IXmlElementX> a, a2;
  e->GetChild(0, a.Put());
  copy->GetChild(0, a2.Put());
  // The copied child is a new object, so changing its value below must leave the original tree as
  // it was.
  EXPECT_NE(a.Get(), a2.Get());
  a2->SetValue(L"changed");
  EXPECT_NE(Dump(copy.Get()), Dump(e.Get()));

  // Cloning needs a name on every element: it fails for an unnamed root and also for a named one
  // with an unnamed child.
  CQKPtr<IXmlElementX> unnamed = NewElement();
  EXPECT_EQ(unnamed->Clone(copy.Put()), E_UNEXPECTED);
  e->AppendChild(NewElement().Get());
  EXPECT_EQ(e->Clone(copy.Put()), E_UNEXPECTED);
}

TEST(XmlElement, MadeByTheFactoryAndByCreateElement) {
  CQKPtr<CTessory> t = CreatePooled<CTessory>();
  CQKPtr<IXmlElementX> e, f;
  ASSERT_EQ(t->CreateXmlElement(e.Put()), S_OK);
  ASSERT_EQ(e->CreateElement(f.Put()), S_OK);
  EXPECT_NE(e.Get(), f.Get());
  // CreateElement returned a separate element that holds no reference to its maker, hence the
  // count of 2 with this AddRef included.
  EXPECT_EQ(e->AddRef(), 2u);
  e->Release();
  CQKPtr<IXmlElementX> viaQuery;
  EXPECT_EQ(e->QueryInterface(IXmlElementX::Iid(), viaQuery.PutVoid()), S_OK);
  void* none = nullptr;
  EXPECT_EQ(e->QueryInterface(QKIID{"IStringDictionary!QKIID"}, &none), E_NOINTERFACE);
  EXPECT_EQ(t->CreateXmlElement(nullptr), E_INVALIDARG);
}

}  // namespace
