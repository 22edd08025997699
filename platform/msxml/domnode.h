// The node objects of the DOM stand-in and the tree helpers they share with
// the document. Every node holds the tree it belongs to, so a node stays
// usable after its document has loaded something else or has been released.
#pragma once

#include <libxml/tree.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/msxml/msxml.h"

namespace msxml::detail {

// Owns one parsed tree.
struct DocHolder {
  explicit DocHolder(xmlDocPtr d) : doc(d) {}
  ~DocHolder() { xmlFreeDoc(doc); }
  DocHolder(const DocHolder&) = delete;
  DocHolder& operator=(const DocHolder&) = delete;
  xmlDocPtr doc;
};
using DocRef = std::shared_ptr<const DocHolder>;

// The first node from `n` on (through next-sibling links) that the DOM
// shows as a child; null when none.
xmlNodePtr FirstShown(xmlNodePtr n);

std::wstring NodeName(xmlNodePtr n);
DOMNodeType NodeType(xmlNodePtr n);
// The text of the node's text and CDATA descendants (its own for a text,
// CDATA, comment or processing-instruction node), trimmed.
std::wstring NodeText(xmlNodePtr n);
DOMTypedValue NodeTypedValue(xmlNodePtr n);
std::wstring NodeXml(xmlDocPtr doc, xmlNodePtr n);

// A node object for `n` with one reference in *out; S_FALSE and null when
// `n` is null.
HRESULT MakeNode(const DocRef& tree, xmlNodePtr n, IXMLDOMNode** out);

class CDomNode final : public IXMLDOMNode {
 public:
  CDomNode(DocRef tree, xmlNodePtr node) : m_tree(std::move(tree)), m_node(node) {}
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;
  HRESULT get_nodeName(std::wstring* name) override;
  HRESULT get_nodeType(DOMNodeType* type) override;
  HRESULT get_firstChild(IXMLDOMNode** child) override;
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override;
  HRESULT get_nodeTypedValue(DOMTypedValue* value) override;
  HRESULT get_text(std::wstring* text) override;
  HRESULT get_xml(std::wstring* xml) override;

 private:
  ~CDomNode() override = default;
  std::atomic<ULONG> m_refs{1};
  const DocRef m_tree;
  const xmlNodePtr m_node;
};

}  // namespace msxml::detail
