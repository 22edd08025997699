// The DOM document of the stand-in: holds the tree it loaded last (none
// before the first successful load) and is its own document node.
#include <atomic>
#include <string>

#include "platform/msxml/domnode.h"
#include "platform/msxml/domparse.h"
#include "platform/msxml/msxml.h"
#include "platform/win32/text.h"

namespace {

// A failing code here makes CreateDOMDocument return it; success codes change nothing.
std::atomic<HRESULT> g_createResult{S_OK};

using msxml::detail::DocHolder;
using msxml::detail::DocRef;

// Answers the node calls for the document itself from the tree loaded last. Each method must cope
// with an empty m_tree, which is the state before the first load and after a failed one.
class CDomDocument final : public IXMLDOMDocument {
 public:
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is kept in a local because the object, and m_refs with it, may be gone by the time
    // of the return.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT get_nodeName(std::wstring* name) override {
    if (!name) return E_POINTER;
    *name = L"#document";
    return S_OK;
  }
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (!type) return E_POINTER;
    *type = NODE_DOCUMENT;
    return S_OK;
  }
  HRESULT get_firstChild(IXMLDOMNode** child) override {
    // Without a tree this passes null on, and MakeNode then answers S_FALSE with a null child.
    return msxml::detail::MakeNode(m_tree, m_tree ? msxml::detail::FirstShown(m_tree->doc->children) : nullptr,
                                   child);
  }
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override { return msxml::detail::MakeNode(m_tree, nullptr, sibling); }
  HRESULT get_nodeTypedValue(DOMTypedValue* value) override {
    // Before a load the value is an empty string rather than an error, in line with get_text and
    // get_xml.
    if (!value) return E_POINTER;
    *value = m_tree ? msxml::detail::NodeTypedValue(Top()) : DOMTypedValue{true, L""};
    return S_OK;
  }
  HRESULT get_text(std::wstring* text) override {
    if (!text) return E_POINTER;
    *text = m_tree ? msxml::detail::NodeText(Top()) : std::wstring();
    return S_OK;
  }
  HRESULT get_xml(std::wstring* xml) override {
    if (!xml) return E_POINTER;
    *xml = m_tree ? msxml::detail::NodeXml(m_tree->doc, Top()) : std::wstring();
    return S_OK;
  }

  HRESULT load(const wchar_t* path, VARIANT_BOOL* isSuccessful) override {
    if (!path || !isSuccessful) return E_INVALIDARG;
    // The old tree is dropped before the file is read, so a failed load leaves the document empty.
    // Bad arguments return earlier and keep the old tree.
    m_tree.reset();
    std::string bytes;
    if (!msxml::detail::ReadWholeFile(platform::WideToUtf8(path), msxml::kMaxDocumentBytes, &bytes))
      return Result(nullptr, isSuccessful);
    return Result(msxml::detail::ParseDocument(bytes.data(), bytes.size(), nullptr), isSuccessful);
  }
  HRESULT loadXML(const wchar_t* text, VARIANT_BOOL* isSuccessful) override {
    if (!text || !isSuccessful) return E_INVALIDARG;
    m_tree.reset();
    // The text becomes UTF-8 here, so that encoding is named to the parser; a declaration inside
    // the text may still name the one it had before.
    const std::string utf8 = platform::WideToUtf8(text);
    return Result(msxml::detail::ParseDocument(utf8.data(), utf8.size(), "UTF-8"), isSuccessful);
  }
  HRESULT save(const wchar_t* path) override {
    if (!path) return E_INVALIDARG;
    // With nothing loaded there is nothing to write, and no file is touched.
    if (!m_tree) return E_FAIL;
    return msxml::detail::WriteDocument(m_tree->doc, platform::WideToUtf8(path)) ? S_OK : E_FAIL;
  }
  HRESULT get_documentElement(IXMLDOMNode** element) override {
    return msxml::detail::MakeNode(m_tree, m_tree ? xmlDocGetRootElement(m_tree->doc) : nullptr, element);
  }

 private:
  ~CDomDocument() override = default;
  // libxml2 lays out the first fields of a document and a node alike, so type and children can be
  // read through this cast, but node-only fields such as content cannot. Needs a loaded tree.
  xmlNodePtr Top() const { return reinterpret_cast<xmlNodePtr>(m_tree->doc); }
  // A parse failure gives S_FALSE, which passes a SUCCEEDED test, so callers have to look at
  // *isSuccessful or compare with S_OK.
  HRESULT Result(xmlDocPtr doc, VARIANT_BOOL* isSuccessful) {
    if (doc) m_tree = std::make_shared<const DocHolder>(doc);
    *isSuccessful = doc ? VARIANT_TRUE : VARIANT_FALSE;
    return doc ? S_OK : S_FALSE;
  }

  // Starts at 1: that reference belongs to the caller of CreateDOMDocument, who ends it with
  // Release.
  std::atomic<ULONG> m_refs{1};
  DocRef m_tree;
};

}  // namespace

HRESULT CreateDOMDocument(const GUID& clsid, DWORD clsContext, IXMLDOMDocument** document) {
  if (!document) return E_INVALIDARG;
  *document = nullptr;
  // From here on each failure leaves *document null. The class is checked before the context, and
  // an injected failure shows only when both are right.
  if (clsid != CLSID_DOMDocument) return REGDB_E_CLASSNOTREG;
  // One of the two in-process bits is enough; other bits are ignored.
  if (!(clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return E_INVALIDARG;
  if (FAILED(g_createResult.load())) return g_createResult.load();
  *document = new CDomDocument();
  return S_OK;
}

void msxml::testhooks::SetCreateResult(HRESULT result) { g_createResult.store(result); }
