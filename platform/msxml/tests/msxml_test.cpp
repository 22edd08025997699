/*
 * Exercises the DOM through its public interface: tests create documents, load text or files, and
 * walk the nodes handed back. CDomPtr holds the references, with Put receiving out-parameters, so
 * nodes are released as scopes end. Helpers record mismatches with EXPECT and carry on, while
 * ASSERT guards steps that need a loaded tree. The creation hook is shared state between tests.
 */
#include "platform/msxml/msxml.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kAll = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

CDomPtr<IXMLDOMDocument> NewDocument() {
  CDomPtr<IXMLDOMDocument> d;
  EXPECT_EQ(S_OK, CreateDOMDocument(CLSID_DOMDocument, kAll, d.Put()));
  return d;
}

bool LoadXml(IXMLDOMDocument* d, const wchar_t* text) {
  // Starts true so that a failing load which leaves the flag untouched breaks the agreement
  // checked below.
  VARIANT_BOOL ok = VARIANT_TRUE;
  const HRESULT hr = d->loadXML(text, &ok);
  EXPECT_EQ(hr == S_OK, ok == VARIANT_TRUE);
  return ok == VARIANT_TRUE;
}

std::wstring Name(IXMLDOMNode* n) {
  std::wstring s;
  EXPECT_EQ(S_OK, n->get_nodeName(&s));
  return s;
}

// Names of the children of `n`, in order.
std::vector<std::wstring> ChildNames(IXMLDOMNode* n) {
  std::vector<std::wstring> names;
  CDomPtr<IXMLDOMNode> c;
  n->get_firstChild(c.Put());
  while (c) {
    names.push_back(Name(c.Get()));
    CDomPtr<IXMLDOMNode> next;
    c->get_nextSibling(next.Put());
    // The copy adds a reference and the swap inside the assignment drops the old node, so next may
    // release its own at the end of the pass.
    c = next;
  }
  return names;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/msxml_test_XXXXXX";
    const char* p = mkdtemp(pattern);
    EXPECT_NE(nullptr, p);
    path = p ? p : "";
  }
  ~TempDir() {
    // rmdir removes only an empty directory, so the files go first; unlink simply fails for a name
    // that was never written.
    for (const auto& f : files) unlink(f.c_str());
    rmdir(path.c_str());
  }
  std::string File(const std::string& name) {
    files.push_back(path + "/" + name);
    return files.back();
  }
  std::string path;
  std::vector<std::string> files;
};

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(DomDocument, CreationChecksClassAndContext) {
  CDomPtr<IXMLDOMDocument> d;
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateDOMDocument(other, kAll, d.Put()));
  EXPECT_FALSE(d);
  // A local server alone offers no in-process context, which is refused even for the right class.
  EXPECT_EQ(E_INVALIDARG, CreateDOMDocument(CLSID_DOMDocument, CLSCTX_LOCAL_SERVER, d.Put()));
  msxml::testhooks::SetCreateResult(E_OUTOFMEMORY);
  EXPECT_EQ(E_OUTOFMEMORY, CreateDOMDocument(CLSID_DOMDocument, kAll, d.Put()));
  // The hook stays in force until it is reset, and later tests in the process need creation to
  // work.
  msxml::testhooks::SetCreateResult(S_OK);
  EXPECT_EQ(S_OK, CreateDOMDocument(CLSID_DOMDocument, kAll, d.Put()));
}

TEST(DomDocument, EmptyDocumentHasNoChildren) {
  auto d = NewDocument();
  EXPECT_EQ(L"#document", Name(d.Get()));
  CDomPtr<IXMLDOMNode> c;
  EXPECT_EQ(S_FALSE, d->get_firstChild(c.Put()));
  EXPECT_EQ(S_FALSE, d->get_documentElement(c.Put()));
  EXPECT_EQ(E_FAIL, d->save(L"/tmp/never-written.xml"));
}

TEST(DomDocument, WalksChildrenWithoutBlankText) {
  auto d = NewDocument();
  // The line breaks and indents between tags are blank text, so no #text shows up in either list
  // below.
  ASSERT_TRUE(LoadXml(d.Get(), L"<?xml version=\"1.0\"?>\n<!-- c -->\n<a>\n  <b/>\n  <c>x</c>\n  <!--n-->\n  <![CDATA[d]]>\n</a>"));
  EXPECT_EQ((std::vector<std::wstring>{L"#comment", L"a"}), ChildNames(d.Get()));  // the declaration is no node
  CDomPtr<IXMLDOMNode> a;
  ASSERT_EQ(S_OK, d->get_documentElement(a.Put()));
  EXPECT_EQ((std::vector<std::wstring>{L"b", L"c", L"#comment", L"#cdata-section"}), ChildNames(a.Get()));
  DOMNodeType type = NODE_INVALID;
  a->get_nodeType(&type);
  EXPECT_EQ(NODE_ELEMENT, type);
}

TEST(DomDocument, TextJoinsTextAndCdataWithoutComments) {
  auto d = NewDocument();
  // The leading and trailing blanks go, the comment is skipped, and the nested b, the CDATA
  // section and the resolved ampersand join in document order.
  ASSERT_TRUE(LoadXml(d.Get(), L"<a>  one<!-- no --><b>two</b><![CDATA[<three>]]>&amp;  </a>"));
  CDomPtr<IXMLDOMNode> a;
  d->get_documentElement(a.Put());
  DOMTypedValue v;
  ASSERT_EQ(S_OK, a->get_nodeTypedValue(&v));
  EXPECT_TRUE(v.isString);
  EXPECT_EQ(L"onetwo<three>&", v.text);
}

TEST(DomDocument, PreservedSpaceStays) {
  auto d = NewDocument();
  ASSERT_TRUE(LoadXml(d.Get(), L"<a xml:space=\"preserve\"> <b/> </a>"));
  CDomPtr<IXMLDOMNode> a;
  d->get_documentElement(a.Put());
  EXPECT_EQ((std::vector<std::wstring>{L"#text", L"b", L"#text"}), ChildNames(a.Get()));
}

TEST(DomDocument, TypedElementIsNotAString) {
  auto d = NewDocument();
  // The dt value decides here: int gives a value that is no string, while string gives the text 5.
  // The last child checks that a prefix stays in the name.
  ASSERT_TRUE(LoadXml(d.Get(),
                      L"<a xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><n dt:dt=\"int\">5</n>"
                      L"<s dt:dt=\"string\">5</s><p:q xmlns:p=\"urn:x\">6</p:q></a>"));
  CDomPtr<IXMLDOMNode> a, n, s, q;
  d->get_documentElement(a.Put());
  a->get_firstChild(n.Put());
  n->get_nextSibling(s.Put());
  s->get_nextSibling(q.Put());
  DOMTypedValue v;
  n->get_nodeTypedValue(&v);
  EXPECT_FALSE(v.isString);
  s->get_nodeTypedValue(&v);
  EXPECT_TRUE(v.isString);
  EXPECT_EQ(L"5", v.text);
  EXPECT_EQ(L"p:q", Name(q.Get()));
}

TEST(DomDocument, RefusesBadDocuments) {
  auto d = NewDocument();
  const wchar_t* bad[] = {
      L"",
      L"<a>",
      L"<a></b>",
      L"text only",
      L"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
      L"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>",
      L"<a>&undefined;</a>",
  };
  for (const wchar_t* text : bad) {
    EXPECT_FALSE(LoadXml(d.Get(), text));
    CDomPtr<IXMLDOMNode> c;
    // A refused load must leave no partial tree behind, so the document shows no child after each
    // attempt.
    EXPECT_EQ(S_FALSE, d->get_firstChild(c.Put()));
  }
}

TEST(DomDocument, EntityExpansionIsRefused) {
  // Each entity refers ten times to the previous one.
  std::wstring text = L"<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
  // Pass 1 defines b as ten references to a, and pass 9 defines j. With a at 10 characters, b is
  // 100 and j would be 10 to the power of 10, so the text must be refused and not expanded.
  for (int i = 1; i < 10; ++i) {
    std::wstring ref = L"&" + std::wstring(1, L'a' + i - 1) + L";";
    std::wstring body;
    for (int k = 0; k < 10; ++k) body += ref;
    text += L"<!ENTITY " + std::wstring(1, L'a' + i) + L" \"" + body + L"\">";
  }
  text += L"]><l>&j;</l>";
  auto d = NewDocument();
  EXPECT_FALSE(LoadXml(d.Get(), text.c_str()));
}

TEST(DomDocument, LoadXmlIgnoresDeclaredEncoding) {
  auto d = NewDocument();
  ASSERT_TRUE(LoadXml(d.Get(), L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00e9\u4e2d</a>"));
  std::wstring t;
  d->get_text(&t);
  EXPECT_EQ(L"\u00e9\u4e2d", t);
}

TEST(DomDocument, LoadsFilesInTheirEncodings) {
  TempDir dir;
  // Four spellings of one letter load: C3 A9 in UTF-8, with and without a byte-order mark, E9 in
  // Latin-1, and E9 00 in UTF-16. The lengths 18 and 8 are explicit because a plain literal would
  // end at its first zero byte; 18 is the 2-byte mark plus 8 characters of 2 bytes. A lone E9 is
  // malformed UTF-8.
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xc3\xa9</a>", true},
      {"bom.xml", "\xEF\xBB\xBF<a>\xc3\xa9</a>", true},
      {"latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>", true},
      {"utf16le.xml", std::string("\xFF\xFE<\0a\0>\0\xe9\0<\0/\0a\0>\0", 18), true},
      {"badutf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xe9</a>", false},
      {"unknown.xml", "<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?><a>x</a>", false},
      {"nul.xml", std::string("<a>\0</a>", 8), false},
  };
  auto d = NewDocument();
  for (const auto& c : cases) {
    const std::string path = dir.File(c.name);
    std::ofstream(path, std::ios::binary) << c.bytes;
    VARIANT_BOOL ok = VARIANT_FALSE;
    d->load(Wide(path).c_str(), &ok);
    EXPECT_EQ(c.loads, ok == VARIANT_TRUE) << c.name;
    if (c.loads) {
      std::wstring t;
      d->get_text(&t);
      EXPECT_EQ(L"\u00e9", t) << c.name;
    }
  }
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(S_FALSE, d->load(Wide(dir.path + "/missing.xml").c_str(), &ok));
  EXPECT_EQ(VARIANT_FALSE, ok);
}

TEST(DomDocument, OversizedFileIsRefused) {
  TempDir dir;
  const std::string path = dir.File("big.xml");
  {
    // The filler alone equals the cap, so the 7 bytes of tags push the file over it. The inner
    // scope closes the stream before the load.
    std::ofstream out(path, std::ios::binary);
    out << "<a>";
    out << std::string(msxml::kMaxDocumentBytes, 'x');
    out << "</a>";
  }
  auto d = NewDocument();
  VARIANT_BOOL ok = VARIANT_TRUE;
  d->load(Wide(path).c_str(), &ok);
  EXPECT_EQ(VARIANT_FALSE, ok);
}

TEST(DomDocument, SaveWritesWhatLoadReads) {
  TempDir dir;
  const std::string path = dir.File("saved.xml");
  auto d = NewDocument();
  ASSERT_TRUE(LoadXml(d.Get(), L"<a k=\"v\"><b>\u00e9</b></a>"));
  ASSERT_EQ(S_OK, d->save(Wide(path).c_str()));
  auto e = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  e->load(Wide(path).c_str(), &ok);
  ASSERT_EQ(VARIANT_TRUE, ok);
  CDomPtr<IXMLDOMNode> a;
  e->get_documentElement(a.Put());
  std::wstring xml;
  // Only the element is printed, so the comparison is free of any XML declaration in the saved
  // file.
  a->get_xml(&xml);
  EXPECT_EQ(L"<a k=\"v\"><b>\u00e9</b></a>", xml);
  EXPECT_EQ(E_FAIL, d->save(Wide(dir.path + "/no/such/folder.xml").c_str()));
}

TEST(DomDocument, NodesOutliveTheirDocumentAndReloads) {
  CDomPtr<IXMLDOMNode> a;
  {
    auto d = NewDocument();
    ASSERT_TRUE(LoadXml(d.Get(), L"<a>x</a>"));
    d->get_documentElement(a.Put());
    // The reload replaces the tree and the end of the scope releases the document, yet the node
    // still holds the first tree and must read x.
    ASSERT_TRUE(LoadXml(d.Get(), L"<z/>"));
  }
  std::wstring t;
  a->get_text(&t);
  EXPECT_EQ(L"x", t);
}

}  // namespace
