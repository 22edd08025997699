/*
 * Reads one DOM node and walks its children by name. A search from the first child or from the
 * remembered position goes through the same sibling walk, which moves that position as it goes.
 * The result is put into another node object, whose own position starts out cleared.
 */
#include "borrix/xmldomnode.h"

#include <utility>

#include "borrix/comerror.h"
#include "borrix/crtnumber.h"

namespace {

bool NameIs(IXMLDOMNode* node, const wchar_t* name) {
  if (!name) return true;
  std::wstring actual;
  return SUCCEEDED(node->get_nodeName(&actual)) && actual == name;
}

CDomPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node) {
  CDomPtr<IXMLDOMNode> next;
  // Running out of siblings is reported as S_FALSE, which SUCCEEDED would accept, so the test is
  // against S_OK.
  if (node->get_nextSibling(next.Put()) != S_OK) next.Reset();
  return next;
}

}  // namespace

void CXmlDomNode::SetNode(CDomPtr<IXMLDOMNode> node) {
  m_node = std::move(node);
  // The old position belongs to the previous node's children and would lead the next search into
  // the wrong list.
  m_position.Reset();
}

std::wstring CXmlDomNode::GetName() const {
  std::wstring name;
  if (!m_node || FAILED(m_node->get_nodeName(&name))) return std::wstring();
  return name;
}

std::wstring CXmlDomNode::GetText() const {
  DOMTypedValue value;
  if (!m_node || FAILED(m_node->get_nodeTypedValue(&value)) || !value.isString) return std::wstring();
  return value.text;
}

bool CXmlDomNode::GetBool() const {
  const std::wstring text = GetText();
  if (text == L"true") return true;
  if (text == L"false") return false;
  return CrtToInt(text) != 0;
}

std::wstring CXmlDomNode::GetXml() const {
  if (!m_node) throw CComError(E_POINTER);
  std::wstring xml;
  const HRESULT hr = m_node->get_xml(&xml);
  if (FAILED(hr)) throw CComError(hr);
  return xml;
}

CDomPtr<IXMLDOMNode> CXmlDomNode::Walk(CDomPtr<IXMLDOMNode> from, const wchar_t* name) {
  // Every step moves to a further sibling; the tree is finite.
  while (from) {
    // Set before the name test, so a match is itself the position and the next search starts after
    // it.
    m_position = from;
    if (NameIs(from.Get(), name)) return from;
    from = NextSibling(from.Get());
  }
  m_position.Reset();
  return CDomPtr<IXMLDOMNode>();
}

bool CXmlDomNode::FindChild(const wchar_t* name, CXmlDomNode& out) {
  m_position.Reset();
  CDomPtr<IXMLDOMNode> first;
  if (m_node && m_node->get_firstChild(first.Put()) != S_OK) first.Reset();
  CDomPtr<IXMLDOMNode> found = Walk(std::move(first), name);
  // `found` holds its own reference, so `out` may be this very object; it then becomes the child.
  out.SetNode(found);
  return static_cast<bool>(found);
}

bool CXmlDomNode::FindNextChild(CXmlDomNode& out, const wchar_t* name) {
  CDomPtr<IXMLDOMNode> found;
  // Starts one past the position. With children a, b, a, FindChild for "a" gives the first and
  // this the third; one more call fails, as do later ones until FindChild runs again.
  if (m_position) found = Walk(NextSibling(m_position.Get()), name);
  else m_position.Reset();
  out.SetNode(found);
  return static_cast<bool>(found);
}

CXmlDomNode CXmlDomNode::GetChild(const wchar_t* name) {
  // Stays without a node when nothing matches. Searching it further just finds nothing, so
  // GetChild calls can be chained and checked once at the end.
  CXmlDomNode child;
  FindChild(name, child);
  return child;
}
