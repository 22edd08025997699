/*
 * Pins down how the XML node and document wrappers behave: search order, exact names, typed
 * values, empty nodes, printing and files. A document is itself a node, so a test starts from a
 * search on it and goes down through GetChild or the FindChild and FindNextChild pair. The search
 * position is kept in the node being searched, not in the result, so the order of calls on one
 * node matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "borrix/comerror.h"
#include "borrix/tests/testsupport.h"
#include "borrix/xmldomdocument.h"

namespace {

using borrixtest::TempDir;
using borrixtest::Wide;

// A null name matches any child, so this gives the first one. It is used here on documents that
// open with their root element, without a declaration or comment before it.
CXmlDomNode Root(CXmlDomDocument& d) { return d.GetChild(nullptr); }

TEST(XmlDomNode, FindsChildrenByNameInOrder) {
  CXmlDomDocument d;
  ASSERT_TRUE(d.LoadXml(L"<a><b id=\"1\"/><c/><b id=\"2\"/></a>"));
  CXmlDomNode a = d.GetChild(L"a");
  ASSERT_TRUE(a.IsValid());
  CXmlDomNode b;
  ASSERT_TRUE(a.FindChild(L"b", b));
  EXPECT_EQ(L"<b id=\"1\"/>", b.GetXml());
  ASSERT_TRUE(a.FindNextChild(b, L"b"));
  EXPECT_EQ(L"<b id=\"2\"/>", b.GetXml());
  // There is no third b. The failed search also empties the output node, so a caller cannot go on
  // working with the last match.
  EXPECT_FALSE(a.FindNextChild(b, L"b"));
  EXPECT_FALSE(b.IsValid());
  EXPECT_FALSE(a.FindNextChild(b, nullptr));  // the position was cleared
  // Any name: every child in turn.
  CXmlDomNode any;
  ASSERT_TRUE(a.FindChild(nullptr, any));
  EXPECT_EQ(L"b", any.GetName());
  ASSERT_TRUE(a.FindNextChild(any, nullptr));
  EXPECT_EQ(L"c", any.GetName());
  // A copy carries the position on.
  CXmlDomNode copy = a;
  // The copy was taken when the search stood at c, so its next child is the second b and not the
  // first.
  ASSERT_TRUE(copy.FindNextChild(any, nullptr));
  EXPECT_EQ(L"<b id=\"2\"/>", any.GetXml());
}

TEST(XmlDomNode, NamesCompareExactly) {
  CXmlDomDocument d;
  ASSERT_TRUE(d.LoadXml(L"<r><ProductID>P</ProductID></r>"));
  CXmlDomNode r = Root(d);
  EXPECT_FALSE(r.GetChild(L"productid").IsValid());
  EXPECT_FALSE(r.GetChild(L"ProductID ").IsValid());
  EXPECT_EQ(L"P", r.GetChild(L"ProductID").GetText());
}

TEST(XmlDomNode, FindNextChildBeforeAnySearchFindsNothing) {
  CXmlDomDocument d;
  ASSERT_TRUE(d.LoadXml(L"<a><b/></a>"));
  // The output starts as a valid node, so the check below proves that the failed search cleared
  // it.
  CXmlDomNode a = Root(d), out = Root(d);
  EXPECT_FALSE(a.FindNextChild(out, L"b"));
  EXPECT_FALSE(out.IsValid());
}

TEST(XmlDomNode, GetBoolTable) {
  // The rows fit one rule: the exact word "true", or a leading number other than zero. "12abc"
  // reads as 12, " 1 " as 1, and "0x1" stops at the x and gives 0.
  struct Case {
    const wchar_t* text;
    bool value;
  } cases[] = {
      {L"true", true},   {L"1", true},      {L"7", true},   {L"-1", true},  {L"12abc", true},
      {L"false", false}, {L"0", false},     {L"", false},   {L"yes", false}, {L"TRUE", false},
      {L"True", false},  {L"0x1", false},   {L" 1 ", true},
  };
  for (const auto& c : cases) {
    CXmlDomDocument d;
    ASSERT_TRUE(d.LoadXml((std::wstring(L"<v>") + c.text + L"</v>").c_str())) << c.text;
    EXPECT_EQ(c.value, Root(d).GetBool()) << c.text;
  }
}

TEST(XmlDomNode, TextIsTheTypedValue) {
  CXmlDomDocument d;
  // The dt:dt attribute gives n an integer value instead of a string. The text of t is split by a
  // comment, which GetText leaves out when it joins the parts.
  ASSERT_TRUE(d.LoadXml(L"<r xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">"
                        L"<t>one<!-- comment -->two</t><n dt:dt=\"int\">5</n></r>"));
  CXmlDomNode r = Root(d);
  EXPECT_EQ(L"onetwo", r.GetChild(L"t").GetText());
  EXPECT_EQ(L"", r.GetChild(L"n").GetText());  // not a string
  // The text "7" counts as true in the table above, yet a typed 5 does not: the conversion starts
  // from a string value.
  EXPECT_FALSE(r.GetChild(L"n").GetBool());
}

TEST(XmlDomNode, EmptyNodeGivesEmptyValues) {
  CXmlDomNode none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(L"", none.GetName());
  EXPECT_EQ(L"", none.GetText());
  EXPECT_FALSE(none.GetBool());
  EXPECT_FALSE(none.GetChild(L"x").IsValid());
  CXmlDomNode out;
  EXPECT_FALSE(none.FindChild(nullptr, out));
  // Printing has no empty value to fall back on here, so a node with nothing behind it raises an
  // error.
  try {
    none.GetXml();
    FAIL() << "no error raised";
  } catch (const CComError& e) {
    EXPECT_EQ(E_POINTER, e.Error());
  }
}

TEST(XmlDomDocument, FirstSearchFindsTheRootElement) {
  CXmlDomDocument d;
  EXPECT_FALSE(d.IsValid());
  // The narrow overload takes bytes: C3 A9 is UTF-8 for the single character U+00E9 expected
  // below.
  ASSERT_TRUE(d.LoadXml("<?xml version=\"1.0\"?><!-- c --><root>\xc3\xa9</root>"));
  EXPECT_TRUE(d.IsValid());
  EXPECT_EQ(L"#document", d.GetName());
  CXmlDomNode root;
  ASSERT_TRUE(d.FindChild(L"root", root));
  EXPECT_EQ(L"\u00e9", root.GetText());
}

TEST(XmlDomDocument, PrintsItsElement) {
  CXmlDomDocument d;
  EXPECT_FALSE(d.GetXml().has_value());  // no document yet
  size_t size = 100;
  char small[4];
  EXPECT_EQ(nullptr, d.GetXml(small, &size));
  EXPECT_EQ(100u, size);

  ASSERT_TRUE(d.LoadXml(L"<a>\u00e9</a>"));
  EXPECT_EQ(L"<a>\u00e9</a>", d.GetXml().value());
  // The text takes 3 + 2 + 4 = 9 bytes in UTF-8, so the call fails and reports 10, counting the
  // terminator.
  size = sizeof small;
  EXPECT_EQ(nullptr, d.GetXml(small, &size));
  EXPECT_EQ(std::strlen("<a>\xc3\xa9</a>") + 1, size);
  char big[32];
  size = sizeof big;
  EXPECT_EQ(big, d.GetXml(big, &size));
  EXPECT_STREQ("<a>\xc3\xa9</a>", big);
  EXPECT_EQ(std::strlen(big) + 1, size);

  // After a failed load there is a document but no element, which raises an error, unlike the
  // missing value before the first load.
  EXPECT_FALSE(d.LoadXml(L"<broken>"));
  EXPECT_THROW(d.GetXml(), CComError);  // a document without an element
}

TEST(XmlDomDocument, SavesAndLoadsFiles) {
  TempDir dir;
  CXmlDomDocument d;
  EXPECT_FALSE(d.Save(Wide(dir.File("x.xml")).c_str()));  // nothing to save
  ASSERT_TRUE(d.LoadXml(L"<a><b>1</b></a>"));
  ASSERT_TRUE(d.Save(Wide(dir.File("x.xml")).c_str()));
  CXmlDomDocument e;
  ASSERT_TRUE(e.Load(Wide(dir.File("x.xml")).c_str()));
  EXPECT_EQ(L"1", e.GetChild(L"a").GetChild(L"b").GetText());
  EXPECT_FALSE(e.Load(Wide(dir.File("missing.xml")).c_str()));
  EXPECT_FALSE(e.Save(Wide(dir.File("no/such/x.xml")).c_str()));
}

TEST(XmlDomDocument, FailedCreationFailsTheOperation) {
  msxml::testhooks::SetCreateResult(REGDB_E_CLASSNOTREG);
  CXmlDomDocument d;
  EXPECT_FALSE(d.LoadXml(L"<a/>"));
  EXPECT_FALSE(d.IsValid());
  // The same object loads once creation works again, so an earlier failure is not remembered.
  msxml::testhooks::SetCreateResult(S_OK);
  EXPECT_TRUE(d.LoadXml(L"<a/>"));
}

TEST(XmlDocumentBase, EveryOperationFailsInTheBase) {
  CXmlDocumentBase b;
  size_t size = 10;
  char buf[10];
  EXPECT_FALSE(b.LoadXml("<a/>"));
  EXPECT_FALSE(b.LoadXml(L"<a/>"));
  EXPECT_EQ(nullptr, b.GetXml(buf, &size));
  EXPECT_FALSE(b.GetXml().has_value());
  EXPECT_FALSE(b.Load(L"/tmp/x.xml"));
  EXPECT_FALSE(b.Save(L"/tmp/x.xml"));
}

}  // namespace
