/*
 * Reads names, types, text and XML out of a libxml2 tree and presents its nodes through the DOM
 * interface. The free functions do the work on raw nodes, so the document class can use them as
 * well, while CDomNode adds the pointer checks and reference counting. Moving to a child or
 * sibling goes through FirstShown, which skips node kinds the interface does not expose, and then
 * MakeNode, which wraps the result or reports that there is none. libxml2 holds UTF-8, so strings
 * are converted to wide on the way out.
 */
#include "platform/msxml/domnode.h"

#include <libxml/xmlsave.h>

#include <cstring>
#include <new>

#include "platform/win32/text.h"

namespace msxml::detail {
namespace {

constexpr const char* kDatatypesNamespace = "urn:schemas-microsoft-com:datatypes";

std::wstring FromUtf8(const xmlChar* s) {
  if (!s) return std::wstring();
  return platform::Utf8ToWide(reinterpret_cast<const char*>(s));
}

bool IsXmlSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Only the four XML space characters are cut, so a no-break space stays. A string of nothing but
// spaces ends with b equal to e and gives an empty result.
std::wstring TrimXmlSpace(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsXmlSpace(s[b])) ++b;
  while (e > b && IsXmlSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Other kinds, such as the DTD node of a DOCTYPE, are passed over when children and siblings are
// listed.
bool IsShown(xmlNodePtr n) {
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

// Appends the content of the text and CDATA nodes under `top`, in document
// order, without recursion.
void AppendDescendantText(xmlNodePtr top, std::string* out) {
  // In <a>x<b>y</b>z</a> the walk takes x, enters b for y, climbs back to b as y has no sibling,
  // and goes on to z; climbing from there reaches top and ends it. The result is xyz.
  xmlNodePtr n = top->children;
  while (n && n != top) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) out->append(reinterpret_cast<const char*>(n->content));
    } else if (n->type == XML_ELEMENT_NODE && n->children) {
      // Only elements are entered. The children of an entity reference lead to the entity's
      // declaration, from which climbing would not come back to top.
      n = n->children;
      continue;
    }
    while (n && n != top && !n->next) n = n->parent;
    if (!n || n == top) break;
    n = n->next;
  }
}

}  // namespace

// The node passed in is itself a candidate, so callers hand over a children or next pointer, which
// may be null.
xmlNodePtr FirstShown(xmlNodePtr n) {
  while (n && !IsShown(n)) n = n->next;
  return n;
}

std::wstring NodeName(xmlNodePtr n) {
  switch (n->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
      return L"#document";
    case XML_TEXT_NODE:
      return L"#text";
    case XML_CDATA_SECTION_NODE:
      return L"#cdata-section";
    case XML_COMMENT_NODE:
      return L"#comment";
    case XML_ELEMENT_NODE:
      // The name is built with the prefix as written in the document, not with the namespace
      // address.
      if (n->ns && n->ns->prefix) return FromUtf8(n->ns->prefix) + L":" + FromUtf8(n->name);
      return FromUtf8(n->name);
    default:
      return FromUtf8(n->name);
  }
}

DOMNodeType NodeType(xmlNodePtr n) {
  switch (n->type) {
    case XML_ELEMENT_NODE: return NODE_ELEMENT;
    case XML_TEXT_NODE: return NODE_TEXT;
    case XML_CDATA_SECTION_NODE: return NODE_CDATA_SECTION;
    case XML_ENTITY_REF_NODE: return NODE_ENTITY_REFERENCE;
    case XML_PI_NODE: return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE: return NODE_COMMENT;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return NODE_DOCUMENT;
    default: return NODE_INVALID;
  }
}

std::wstring NodeText(xmlNodePtr n) {
  std::string text;
  switch (n->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      // A comment or processing instruction gives its own content when asked directly, but adds
      // nothing to the text of an element around it.
      if (n->content) text = reinterpret_cast<const char*>(n->content);
      break;
    case XML_ELEMENT_NODE:
    case XML_DOCUMENT_NODE:
      AppendDescendantText(n, &text);
      break;
    default:
      break;
  }
  // Trimming comes after joining, so only the outer ends lose space: " a " followed by " b "
  // becomes "a  b", with both inner spaces kept.
  return TrimXmlSpace(platform::Utf8ToWide(text));
}

DOMTypedValue NodeTypedValue(xmlNodePtr n) {
  DOMTypedValue v;
  if (n->type == XML_ELEMENT_NODE) {
    xmlChar* dt = xmlGetNsProp(n, reinterpret_cast<const xmlChar*>("dt"),
                               reinterpret_cast<const xmlChar*>(kDatatypesNamespace));
    // Decided before dt is freed on the next line. A missing or empty type, or "string", counts as
    // text; a type such as "int" does not.
    const bool typed = dt && dt[0] && std::strcmp(reinterpret_cast<const char*>(dt), "string") != 0;
    xmlFree(dt);
    if (typed) return v;  // a number, date, binary...: not a string
  }
  v.isString = true;
  v.text = NodeText(n);
  return v;
}

std::wstring NodeXml(xmlDocPtr doc, xmlNodePtr n) {
  std::wstring out;
  auto dumpOne = [&](xmlNodePtr one) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) throw std::bad_alloc();
    // Level and format 0 add no indentation. A node that cannot be written adds nothing to the
    // result.
    if (xmlNodeDump(buf, doc, one, 0, 0) >= 0) out += FromUtf8(xmlBufferContent(buf));
    xmlBufferFree(buf);
  };
  if (n->type == XML_DOCUMENT_NODE) {
    // Top-level nodes are written one by one, so the XML declaration and the DOCTYPE do not
    // appear. A comment before the root gives <!--c-->, a line break, then <r/>.
    for (xmlNodePtr c = FirstShown(n->children); c; c = FirstShown(c->next)) {
      if (!out.empty()) out += L"\r\n";
      dumpOne(c);
    }
  } else {
    dumpOne(n);
  }
  return out;
}

// No node is not an error: the result is S_FALSE with *out null, so callers must test the pointer
// or compare with S_OK before using it.
HRESULT MakeNode(const DocRef& tree, xmlNodePtr n, IXMLDOMNode** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!n) return S_FALSE;
  *out = new CDomNode(tree, n);
  return S_OK;
}

ULONG CDomNode::Release() {
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT CDomNode::get_nodeName(std::wstring* name) {
  if (!name) return E_POINTER;
  *name = NodeName(m_node);
  return S_OK;
}

HRESULT CDomNode::get_nodeType(DOMNodeType* type) {
  if (!type) return E_POINTER;
  *type = NodeType(m_node);
  return S_OK;
}

HRESULT CDomNode::get_firstChild(IXMLDOMNode** child) {
  // The children field is followed for elements and documents only; for an entity reference it
  // would lead into the declaration instead of the content.
  const bool hasChildren = m_node->type == XML_ELEMENT_NODE || m_node->type == XML_DOCUMENT_NODE;
  return MakeNode(m_tree, hasChildren ? FirstShown(m_node->children) : nullptr, child);
}

HRESULT CDomNode::get_nextSibling(IXMLDOMNode** sibling) {
  return MakeNode(m_tree, FirstShown(m_node->next), sibling);
}

HRESULT CDomNode::get_nodeTypedValue(DOMTypedValue* value) {
  if (!value) return E_POINTER;
  *value = NodeTypedValue(m_node);
  return S_OK;
}

HRESULT CDomNode::get_text(std::wstring* text) {
  if (!text) return E_POINTER;
  *text = NodeText(m_node);
  return S_OK;
}

HRESULT CDomNode::get_xml(std::wstring* xml) {
  if (!xml) return E_POINTER;
  *xml = NodeXml(m_tree->doc, m_node);
  return S_OK;
}

}  // namespace msxml::detail
