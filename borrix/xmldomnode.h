// CXmlDomNode: one node of the system DOM with a position for walking its
// children by name. Copying a node copies the node and the position.
#pragma once

#include <string>

#include "platform/msxml/msxml.h"

class CXmlDomNode {
 public:
  CXmlDomNode() = default;
  explicit CXmlDomNode(CDomPtr<IXMLDOMNode> node) : m_node(std::move(node)) {}
  virtual ~CXmlDomNode() = default;
  CXmlDomNode(const CXmlDomNode&) = default;
  CXmlDomNode& operator=(const CXmlDomNode&) = default;

  bool IsValid() const { return static_cast<bool>(m_node); }
  // The node name; "" without a node or when the DOM fails.
  std::wstring GetName() const;
  // The node's typed value when it is a string; "" otherwise.
  std::wstring GetText() const;
  // GetText () compared exactly: "true" true, "false" false, anything else
  // true when its leading number is not 0 ("TRUE" and "yes" are false).
  bool GetBool() const;
  // The node's XML text. Raises CComError (E_POINTER) without a node.
  std::wstring GetXml() const;

  // From the first child on, the first whose name equals `name` exactly (any
  // child for null): it becomes the position and is copied to `out`. False
  // (out empty, position cleared) when there is none.
  bool FindChild(const wchar_t* name, CXmlDomNode& out);
  // From the position on through next siblings, each visited sibling
  // becoming the position, the first named `name` (any for null) is copied
  // to `out`. When the siblings run out: position cleared, out empty, false.
  bool FindNextChild(CXmlDomNode& out, const wchar_t* name);
  // FindChild into a new node, returned found or not (see IsValid).
  CXmlDomNode GetChild(const wchar_t* name);

 protected:
  void SetNode(CDomPtr<IXMLDOMNode> node);
  IXMLDOMNode* Node() const { return m_node.Get(); }

 private:
  // The first of `from` and its next siblings named `name`, each visited one
  // made the position; null when none.
  CDomPtr<IXMLDOMNode> Walk(CDomPtr<IXMLDOMNode> from, const wchar_t* name);

  CDomPtr<IXMLDOMNode> m_node;
  CDomPtr<IXMLDOMNode> m_position;
};
