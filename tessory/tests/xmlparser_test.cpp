/*
 * Feeds text to the element's memory loader and compares the resulting tree, flattened to one line
 * by Dump, with the expected line. Most syntax rules are rows of a table that RunTable walks,
 * using a fresh element per row; a row without a tree stands for a refused document, after which
 * the element must be empty. The remaining tests cover encodings, the order attributes come out
 * in, and the caps on size, depth and counts, tried at the limit and just past it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/text.h"
#include "tessory/tests/xmltestutil.h"
#include "tessory/xmltext.h"

namespace {

using xmltest::Dump;
using xmltest::LoadUtf8;
using xmltest::NewElement;

// The last line ends in an open "<" that would be an error inside the document, so a successful
// load shows that reading stops after the root's closing tag.
const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!-- settings -->\n"
    "<!DOCTYPE settings>\n"
    "<Settings Version='2'>\n"
    "  <item KEY=\"a\">\xC3\xA9t\xC3\xA9 &amp; hiver</item>\n"
    "  <!-- inside -->\n"
    "  <item key=\"b\"/>\n"
    "</Settings>\n"
    "trailing text is not looked at <";
// Attribute names are lowered, VERSION and KEY style alike, but element names keep their case. The
// blanks and the comment between the items leave the root's text empty.
const wchar_t kDocumentTree[] =
    L"Settings[version='2']{''}(item[key='a']{'\u00e9t\u00e9 & hiver'} item[key='b']{''})";

// The same document in each encoding the reader knows.
TEST(XmlParser, EveryEncodingGivesTheSameTree) {
  // The declaration says utf-8 in the UTF-16 copies as well, so they load only because the bytes,
  // not the declared name, decide the encoding.
  const std::wstring text = platform::Utf8ToWide(kDocument);
  std::string be;
  for (char16_t u : platform::WideToUtf16(text)) {
    be.push_back(static_cast<char>(u >> 8));
    be.push_back(static_cast<char>(u & 0xFF));
  }
  const std::string documents[] = {
      kDocument,
      std::string("\xEF\xBB\xBF") + kDocument,
      xmltest::Utf16LEDocument(text),
      std::string("\xFE\xFF", 2) + be,
  };
  for (const std::string& bytes : documents) {
    CQKPtr<IXmlElementX> e = NewElement();
    EXPECT_EQ(LoadUtf8(e.Get(), bytes), S_OK);
    EXPECT_EQ(Dump(e.Get()), kDocumentTree);
  }
}

TEST(XmlParser, Utf16WithOddByteCountIgnoresTheLastByte) {
  std::string bytes = xmltest::Utf16LEDocument(L"<a>x</a>");
  // The mark and eight units take 18 bytes; this makes 19, and the half unit at the end is
  // dropped.
  bytes.push_back('\x01');
  CQKPtr<IXmlElementX> e = NewElement();
  EXPECT_EQ(LoadUtf8(e.Get(), bytes), S_OK);
  EXPECT_EQ(Dump(e.Get()), L"a[]{'x'}");
}

TEST(XmlParser, DeclarationRequiredOrNot) {
  CQKPtr<IXmlElementX> e = NewElement();
  EXPECT_EQ(LoadUtf8(e.Get(), "<a/>", false), S_OK);
  EXPECT_EQ(LoadUtf8(e.Get(), "<a/>", true), E_FAIL);
  EXPECT_EQ(Dump(e.Get()), L"[]{''}");  // left cleared
  // Blanks before the declaration are accepted. The same element is used again after a failure,
  // which works because a load starts by clearing it.
  EXPECT_EQ(LoadUtf8(e.Get(), " \r\n<?xml version=\"1.0\"?><a/>", true), S_OK);
  // The declaration is matched exactly.
  EXPECT_EQ(LoadUtf8(e.Get(), "<?XML version=\"1.0\"?><a/>", true), E_FAIL);
}

// One row of a table: the input and the Dump line it should give.
struct Case {
  const char* text;
  const wchar_t* tree;  // nullptr: the parse fails
};

void RunTable(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Adds the input text to a failure message, since the line number alone would not tell which
    // row failed.
    SCOPED_TRACE(cases[i].text);
    CQKPtr<IXmlElementX> e = NewElement();
    const HRESULT hr = LoadUtf8(e.Get(), cases[i].text);
    if (cases[i].tree == nullptr) {
      EXPECT_EQ(hr, E_FAIL);
      // A parse can fail after part of the tree was built, so the row also checks that nothing of
      // it remains.
      EXPECT_EQ(Dump(e.Get()), L"[]{''}");
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(Dump(e.Get()), cases[i].tree);
    }
  }
}

// Names may begin with a digit, and "_" and ":" are accepted in them. A run of raw white space
// becomes one blank, and is dropped at the start of the text. In "<r>  x   y  <c/>z</r>" the text
// before the child is "x y ", which already ends in a blank, so z is added directly and gives "x y
// z". A comment separates text just as a child does.
TEST(XmlParser, Structure) {
  const Case cases[] = {
      {"<1><22/><3_:x>t</3_:x></1>", L"1[]{''}(22[]{''} 3_:x[]{'t'})"},
      {"  <a  / >", L"a[]{''}"},
      {"<a y='1'x=\"2\"  >\n</a>", L"a[x='2',y='1']{''}"},
      {"<A><B></B></A>", L"A[]{''}(B[]{''})"},
      // Text around children is joined with one space unless it ends with one.
      {"<r>  x   y  <c/>z</r>", L"r[]{'x y z'}(c[]{''})"},
      {"<r>x<c/>y</r>", L"r[]{'x y'}(c[]{''})"},
      {"<r>x<!-- c -->y</r>", L"r[]{'x y'}"},
      {"<r>\n\t<c/>\n</r>", L"r[]{''}(c[]{''})"},
      {"<r>a\t\r\n b\n</r>", L"r[]{'a b '}"},
  };
  RunTable(cases, std::size(cases));
}

// Decimal references are cut to 16 bits: 65601 - 65536 = 65, which is A. Two references holding a
// surrogate pair, 55357 and 56832, join into one character. After the digits, anything up to the
// semicolon is skipped, and "<" ends a reference that has no semicolon. Unknown names stay as
// written, hexadecimal references are refused, and a lone "&" passes in "a & b" but not directly
// before a tag or a closing quote.
TEST(XmlParser, EntitiesAndReferences) {
  const Case cases[] = {
      {"<r>&#65;</r>", L"r[]{'A'}"},
      {"<r>&#x41;</r>", nullptr},
      {"<r>&copy;</r>", L"r[]{'&copy;'}"},
      {"<r>&#65601;</r>", L"r[]{'A'}"},
      {"<r>&#4294967361;</r>", L"r[]{'A'}"},  // read as 32 bits, then modulo 65536
      {"<r>&AMP;&Lt;&gt;&quot;&apos;</r>", L"r[]{'&<>\"''}"},
      {"<r>&#65xyz;b</r>", L"r[]{'Ab'}"},
      {"<r>&#66</r>", L"r[]{'B'}"},
      {"<r>&#55357;&#56832;</r>", L"r[]{'\U0001F600'}"},
      {"<r>a & b</r>", L"r[]{'a & b'}"},
      {"<r>a&</r>", nullptr},
      {"<r>&#</r>", nullptr},
      {"<r>&#;</r>", nullptr},
      {"<r a='&'/>", nullptr},
      {"<r a='x &amp; y'/>", L"r[a='x & y']{''}"},
  };
  RunTable(cases, std::size(cases));
}

// Characters given by references are never dropped or folded; raw ones are.
TEST(XmlParser, ReferencedWhiteSpaceIsKept) {
  const Case cases[] = {
      {"<r>&#32;a</r>", L"r[]{' a'}"},
      {"<r>a&#32;&#32;b</r>", L"r[]{'a  b'}"},
      {"<r>a&#10;b</r>", L"r[]{'a\nb'}"},
      {"<r>a&nbsp;&nbsp;b</r>", L"r[]{'a  b'}"},
      {"<r> &#32; a</r>", L"r[]{'  a'}"},
      {"<r v=' &#9;x '/>", L"r[v='\tx ']{''}"},
  };
  RunTable(cases, std::size(cases));
}

// A closing tag must match the opening one to the letter, with no blank before ">". Attribute
// values need quotes, "-" and "." are refused in names, and CDATA sections are not supported.
// Empty and blank input fail because there is no root element.
TEST(XmlParser, Failures) {
  const Case cases[] = {
      {"", nullptr},
      {"   ", nullptr},
      {"<a-b/>", nullptr},
      {"<a.b/>", nullptr},
      {"< a/>", nullptr},
      {"<!-- never closed <a/>", nullptr},
      {"<a><!-- never closed </a>", nullptr},
      {"<?xml version=\"1.0\" <a/>", nullptr},
      {"<!DOCTYPE a", nullptr},
      {"<a></b>", nullptr},
      {"<a></A>", nullptr},
      {"<a></a >", nullptr},
      {"<a><b></a></b>", nullptr},
      {"<a x=1/>", nullptr},
      {"<a x=\"1/>", nullptr},
      {"<a x/>", nullptr},
      {"<a ='1'/>", nullptr},
      {"<a / x>", nullptr},
      {"<a", nullptr},
      {"<a x='1'", nullptr},
      {"<a>text", nullptr},
      {"<a>", nullptr},
      {"<a>&</a>", nullptr},
      {"<a><![CDATA[x]]></a>", nullptr},
      {"text", nullptr},
  };
  RunTable(cases, std::size(cases));
}

// The order is by bucket number, and within a bucket the later insertion comes first. The codes 97
// and 114 both leave 12 modulo 17, while 102 leaves 0, so a, r, f inserted in that order are
// listed as f, r, a.
TEST(XmlParser, AttributesFollowTheHashTable) {
  // "a" and "r" share bucket 12, "f" is in bucket 0: the table order is f, r, a.
  EXPECT_EQ(xmltext::AttributeBucket(L"a"), 12u);
  EXPECT_EQ(xmltext::AttributeBucket(L"r"), 12u);
  EXPECT_EQ(xmltext::AttributeBucket(L"f"), 0u);
  // The hash multiplies by 33 and adds the next unit: 105 * 33 + 100 = 3565, which leaves 12
  // modulo 17.
  EXPECT_EQ(xmltext::AttributeBucket(L"id"), (105u * 33u + 100u) % 17u);
  const Case cases[] = {
      {"<e a='1' r='2' f='3'/>", L"e[f='3',r='2',a='1']{''}"},
      {"<E A='1' F='2'/>", L"E[f='2',a='1']{''}"},
      // A repeated name keeps its place and takes the later value.
      {"<e a='1' r='2' A='3'/>", L"e[r='2',a='3']{''}"},
  };
  RunTable(cases, std::size(cases));
}

// The pair gives 1883613, bucket 13. Hashing the character as the single value 0x1F600 would give
// bucket 9, and the listing order would differ.
TEST(XmlParser, HashRunsOverUtf16Units) {
  // A character outside the basic plane counts as its two surrogate units.
  const uint32_t h = ((0u * 33u + 0xD83Du) * 33u + 0xDE00u);
  EXPECT_EQ(xmltext::AttributeBucket(L"\U0001F600"), h % 17u);
}

// Builds balanced tags: a depth of 2 gives "<n><n></n></n>".
std::string Nested(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "<n>";
  for (size_t i = 0; i < depth; ++i) s += "</n>";
  return s;
}

TEST(XmlParser, NestingIsCapped) {
  CQKPtr<IXmlElementX> e = NewElement();
  // The cap itself is still allowed; the first refused depth is one more.
  EXPECT_EQ(LoadUtf8(e.Get(), Nested(xmltext::kMaxNesting)), S_OK);
  EXPECT_EQ(LoadUtf8(e.Get(), Nested(xmltext::kMaxNesting + 1)), E_FAIL);
  // Far deeper than any stack would take, and still only a failure.
  EXPECT_EQ(LoadUtf8(e.Get(), Nested(200000)), E_FAIL);
  // An empty element one level below the cap fails as well.
  std::string deep;
  // The opened elements use up the whole allowance, so the empty one inside them is one level too
  // deep even though it needs no closing tag.
  for (size_t i = 0; i < xmltext::kMaxNesting; ++i) deep += "<n>";
  deep += "<n/>";
  for (size_t i = 0; i < xmltext::kMaxNesting; ++i) deep += "</n>";
  EXPECT_EQ(LoadUtf8(e.Get(), deep), E_FAIL);
}

TEST(XmlParser, SizeIsCapped) {
  // A document of exactly the cap loads; one byte more does not.
  std::string doc = "<a>";
  doc.append(xmltext::kMaxDocumentBytes - 7, ' ');
  doc += "</a>";
  ASSERT_EQ(doc.size(), xmltext::kMaxDocumentBytes);
  CQKPtr<IXmlElementX> e = NewElement();
  EXPECT_EQ(LoadUtf8(e.Get(), doc), S_OK);
  // Position 3 lies just after "<a>", so the document stays well formed and size is the sole
  // reason for it to fail.
  doc.insert(3, " ");
  EXPECT_EQ(LoadUtf8(e.Get(), doc), E_FAIL);
}

TEST(XmlParser, AttributeCountIsCapped) {
  auto element = [](size_t n) {
    std::string s = "<e";
    // The numbered names a0, a1 and so on are distinct. A repeated name would replace a value and
    // not raise the count.
    for (size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=''";
    return s + "/>";
  };
  CQKPtr<IXmlElementX> e = NewElement();
  EXPECT_EQ(LoadUtf8(e.Get(), element(256)), S_OK);
  CQKPtr<IStringDictionary> a;
  e->GetAttributes(a.Put());
  EXPECT_EQ(a->GetCount(), 256);
  EXPECT_EQ(LoadUtf8(e.Get(), element(257)), E_FAIL);
}

TEST(XmlParser, ElementCountIsCapped) {
  auto document = [](size_t n) {
    std::string s = "<r>";
    // Counting starts at 1 because the root is an element too: document(262144) holds the root and
    // 262143 children.
    for (size_t i = 1; i < n; ++i) s += "<e/>";
    return s + "</r>";
  };
  CQKPtr<IXmlElementX> e = NewElement();
  EXPECT_EQ(LoadUtf8(e.Get(), document(262144)), S_OK);
  EXPECT_EQ(LoadUtf8(e.Get(), document(262145)), E_FAIL);
}

TEST(XmlParser, NullDataIsRefused) {
  CQKPtr<IXmlElementX> e = NewElement();
  EXPECT_EQ(e->LoadFromMemory(nullptr, 3, false), E_INVALIDARG);
  // A null pointer with size 0 passes the argument check as an empty document and then fails in
  // the parser, hence the different code from the line above.
  EXPECT_EQ(e->LoadFromMemory(nullptr, 0, false), E_FAIL);
}

}  // namespace
