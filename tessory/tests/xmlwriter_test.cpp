/*
 * Builds small trees by hand through the element interface, saves them to a memory buffer and
 * compares the decoded text exactly, layout included. Named and SetAttribute assemble the trees,
 * and SaveText runs the save. The later tests feed the output back to the loader, which ties the
 * writer's escaping to the reader's handling of white space: a change to one side has to be
 * matched on the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/buffer.h"
#include "tessory/tests/xmltestutil.h"
#include "tessory/xmltext.h"

namespace {

using xmltest::Dump;
using xmltest::NewElement;
using xmltest::SaveText;

CQKPtr<IXmlElementX> Named(const wchar_t* name, const wchar_t* text = L"") {
  CQKPtr<IXmlElementX> e = NewElement();
  e->SetName(name);
  e->SetValue(text);
  return e;
}

void SetAttribute(IXmlElementX* e, const wchar_t* key, const wchar_t* value) {
  CQKPtr<IStringDictionary> a;
  // GetAttributes hands out the element's own dictionary, not a copy, so setting a key here
  // changes the element.
  e->GetAttributes(a.Put());
  a->Set(key, value);
}

TEST(XmlWriter, ExactOutputOfAnElementWithTextAndChild) {
  CQKPtr<IXmlElementX> r = Named(L"r", L"t");
  SetAttribute(r.Get(), L"k", L"1");
  r->AppendChild(Named(L"c").Get());
  // Starts as a failure, so the check below passes only if the save really stored its result.
  HRESULT hr = E_FAIL;
  // Children are written before the text, and the text follows the last child directly without a
  // line break.
  EXPECT_EQ(SaveText(r.Get(), &hr), L"<r k=\"1\">\r\n\t<c/>t\r\n</r>");
  EXPECT_EQ(hr, S_OK);
}

TEST(XmlWriter, Shapes) {
  // Without children the element stays on one line. With them, each child gets its own line,
  // indented by one tab per level.
  EXPECT_EQ(SaveText(Named(L"e").Get()), L"<e/>");
  EXPECT_EQ(SaveText(Named(L"e", L"x").Get()), L"<e>x</e>");

  CQKPtr<IXmlElementX> a = Named(L"a");
  CQKPtr<IXmlElementX> b = Named(L"b");
  b->AppendChild(Named(L"c", L"1").Get());
  b->AppendChild(Named(L"d").Get());
  a->AppendChild(b.Get());
  a->AppendChild(Named(L"e").Get());
  EXPECT_EQ(SaveText(a.Get()), L"<a>\r\n\t<b>\r\n\t\t<c>1</c>\r\n\t\t<d/>\r\n\t</b>\r\n\t<e/>\r\n</a>");
  // A subtree is written from its own root, at depth 0.
  EXPECT_EQ(SaveText(b.Get()), L"<b>\r\n\t<c>1</c>\r\n\t<d/>\r\n</b>");
}

TEST(XmlWriter, EscapesTheFiveCharacters) {
  CQKPtr<IXmlElementX> e = Named(L"e", L"<a & 'b' \"c\">");
  SetAttribute(e.Get(), L"k", L"x&y<z>\"'");
  EXPECT_EQ(SaveText(e.Get()),
            L"<e k=\"x&amp;y&lt;z&gt;&quot;&apos;\">&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt;</e>");
}

TEST(XmlWriter, WhiteSpaceTheReaderWouldChangeIsReferenced) {
  // A blank is written plainly unless it comes first or follows another plain blank, the two
  // places where the reader would drop or fold it. Three blanks become "&#32; &#32;": the first is
  // leading, the second follows a reference and may stay plain, the third follows a plain blank.
  // Tabs and line breaks are written as references wherever they stand.
  struct {
    const wchar_t* value;
    const wchar_t* written;
  } cases[] = {
      {L"a b", L"a b"},
      {L" a", L"&#32;a"},
      {L"a  b", L"a &#32;b"},
      {L"a\nb", L"a&#10;b"},
      {L"a\r\n", L"a&#13;&#10;"},
      {L"a ", L"a "},
      {L"\t", L"&#9;"},
      {L"   ", L"&#32; &#32;"},
      {L"a\n ", L"a&#10; "},
  };
  for (const auto& c : cases) {
    std::wstring out;
    xmltext::AppendEscapedText(out, c.value);
    EXPECT_EQ(out, c.written) << c.value;
  }
}

TEST(XmlWriter, FailuresWriteNothing) {
  CQKPtr<IBufferBuilder> sink;
  MakeBufferBuilder(sink.Put());
  // Two bytes put in beforehand show that a failed save cuts the buffer back to its earlier length
  // and does not empty it.
  sink->Append("ab", 2);

  CQKPtr<IXmlElementX> r = Named(L"r");
  r->AppendChild(Named(L"c").Get());
  r->AppendChild(NewElement().Get());  // no name
  // The code is the one GetName returns for an empty name, passed on unchanged by the writer.
  EXPECT_EQ(r->SaveToBuffer(sink.Get(), false), E_UNEXPECTED);
  EXPECT_EQ(sink->GetSize(), 2u);

  CQKPtr<IXmlElementX> k = Named(L"k");
  CQKPtr<IStringDictionary> a;
  k->GetAttributes(a.Put());
  a->Insert(L"  ", L"v");  // trims to the empty key
  EXPECT_EQ(k->SaveToBuffer(sink.Get(), false), E_FAIL);
  EXPECT_EQ(sink->GetSize(), 2u);

  EXPECT_EQ(r->SaveToBuffer(nullptr, false), E_INVALIDARG);
  EXPECT_EQ(r->SaveToBuffer(r.Get(), false), E_NOINTERFACE);  // not a buffer builder
}

TEST(XmlWriter, AppendsToWhatTheSinkHolds) {
  CQKPtr<IBufferBuilder> sink;
  MakeBufferBuilder(sink.Put());
  sink->Append("ab", 2);
  EXPECT_EQ(Named(L"e")->SaveToBuffer(sink.Get(), true), S_OK);
  // The expected string contains zero bytes, so its length is given: 2 for "ab" and 8 for the four
  // UTF-16 units of "<e/>". No mark or declaration appears although the flag is true.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sink->GetData()), sink->GetSize()),
            std::string("ab<\0e\0/\0>\0", 10));
}

TEST(XmlWriter, NestingIsCapped) {
  auto chain = [](size_t levels) {
    CQKPtr<IXmlElementX> root = Named(L"n");
    CQKPtr<IXmlElementX> at = root;
    // The root is the first level, so the loop adds levels - 1 elements. Building downwards means
    // that the cycle check in AppendChild sees a single childless element at each step.
    for (size_t i = 1; i < levels; ++i) {
      CQKPtr<IXmlElementX> next = Named(L"n");
      at->AppendChild(next.Get());
      at = next;
    }
    return root;
  };
  HRESULT hr = E_FAIL;
  SaveText(chain(xmltext::kMaxNesting).Get(), &hr);
  EXPECT_EQ(hr, S_OK);
  SaveText(chain(xmltext::kMaxNesting + 1).Get(), &hr);
  EXPECT_EQ(hr, E_FAIL);
}

// Values with blanks at either end, doubled blanks and line breaks come back
// unchanged, as element text and as attribute values.
TEST(XmlWriter, WhiteSpaceSurvivesSaveAndLoad) {
  const wchar_t* values[] = {L" x", L"x  y", L"a\nb", L"\t", L"  ", L"x ", L"x\r\n", L"a \n b",
                             L" \u00e9 & <x> ", L"\U0001F600 \x0B\x0C"};
  for (const wchar_t* v : values) {
    CQKPtr<IXmlElementX> r = Named(L"r");
    SetAttribute(r.Get(), L"v", v);
    // The value is tested on a leaf because an element with children gains a line break before its
    // closing tag, which would come back as an extra blank in its text.
    r->AppendChild(Named(L"leaf", v).Get());
    const std::string bytes = xmltest::Utf16LEDocument(SaveText(r.Get()));
    CQKPtr<IXmlElementX> back = NewElement();
    ASSERT_EQ(back->LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<uint32_t>(bytes.size()), false),
              S_OK);
    EXPECT_EQ(Dump(back.Get()), Dump(r.Get()));
  }
}

// Save then load of a parsed tree settles after one round.
TEST(XmlWriter, SaveAndLoadReachAFixedPoint) {
  CQKPtr<IXmlElementX> e = NewElement();
  ASSERT_EQ(xmltest::LoadUtf8(e.Get(), "<r b='2' a=' 1 '>x <c>&#32;y<e/>q&#10;</c>  z<d/></r>"), S_OK);
  std::wstring previous = Dump(e.Get());
  for (int round = 0; round < 3; ++round) {
    const std::string bytes = xmltest::Utf16LEDocument(SaveText(e.Get()));
    ASSERT_EQ(e->LoadFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<uint32_t>(bytes.size()), false),
              S_OK);
    // The first round may change the tree: the root's text "x z" is followed by a line break in
    // the output and returns as "x z ". From then on that blank and the line break fold into one,
    // so later rounds must agree.
    if (round > 0) {
      EXPECT_EQ(Dump(e.Get()), previous);
    }
    previous = Dump(e.Get());
  }
}

}  // namespace
