// The stand-in for the MSXML DOM document the live-update control reads its
// update list with: a document that loads a file or a text, saves itself and
// prints its XML, and nodes that walk children and siblings and give their
// name, typed value and XML text. Built over libxml2.
//
// Behaviour kept from the system DOM:
// - load and loadXML report failure as S_FALSE with *isSuccessful false;
// - white-space-only text nodes are dropped at load (white space is not
//   preserved), and the text of a node is the text of its text and CDATA
//   descendants joined, without leading and trailing white space;
// - node names are qualified names; the document is "#document", text nodes
//   "#text", comments "#comment", CDATA sections "#cdata-section";
// - an element typed with the "urn:schemas-microsoft-com:datatypes" attribute
//   "dt" (other than "string") has a typed value that is not a string.
// Left out: asynchronous loading, URLs, schemas, node editing, and the XML
// declaration as a node of its own.
//
// Input bounds: a document is at most kMaxDocumentBytes; a document with a
// document type declaration is refused (no entities, no external loads, no
// network), and the parser's nesting limit applies.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/win32/types.h"

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

// Class contexts of object creation.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;

// The DOM document class: 2933BF90-7B36-11D2-B20E-00C04F983E60.
constexpr GUID CLSID_DOMDocument = {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12
};

// A node's typed value. The system DOM hands out a VARIANT; the subset here
// tells whether it is a string and, when it is, the string.
struct DOMTypedValue {
  bool isString = false;
  std::wstring text;
};

namespace msxml {
constexpr size_t kMaxDocumentBytes = 16u << 20;
}

// Reference-counted like every COM object; the out-parameters below come
// back with a reference added.
class IXMLDOMNode {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual HRESULT get_nodeName(std::wstring* name) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // S_FALSE and null when there is none.
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_nodeTypedValue(DOMTypedValue* value) = 0;
  virtual HRESULT get_text(std::wstring* text) = 0;
  virtual HRESULT get_xml(std::wstring* xml) = 0;

 protected:
  virtual ~IXMLDOMNode() = default;
};

class IXMLDOMDocument : public IXMLDOMNode {
 public:
  // Loads a local file. S_OK with VARIANT_TRUE, or S_FALSE with
  // VARIANT_FALSE when the file cannot be read or is not a document; the
  // previous content is dropped either way.
  virtual HRESULT load(const wchar_t* path, VARIANT_BOOL* isSuccessful) = 0;
  // Loads a text; its encoding declaration is ignored.
  virtual HRESULT loadXML(const wchar_t* text, VARIANT_BOOL* isSuccessful) = 0;
  // Writes the document (in its declared encoding, else UTF-8). E_FAIL when
  // there is nothing to write or the file cannot be written.
  virtual HRESULT save(const wchar_t* path) = 0;
  // S_FALSE and null without a root element.
  virtual HRESULT get_documentElement(IXMLDOMNode** element) = 0;
};

// Creates a DOM document. REGDB_E_CLASSNOTREG for any other class;
// E_INVALIDARG without an out pointer or without an in-process context.
HRESULT CreateDOMDocument(const GUID& clsid, DWORD clsContext, IXMLDOMDocument** document);

namespace msxml::testhooks {
// While set to a failure, CreateDOMDocument fails with it (S_OK: normal).
void SetCreateResult(HRESULT result);
}  // namespace msxml::testhooks

// Holds one reference of a DOM interface.
template <class T>
class CDomPtr {
 public:
  CDomPtr() = default;
  CDomPtr(const CDomPtr& o) : m_p(o.m_p) {
    if (m_p) m_p->AddRef();
  }
  CDomPtr(CDomPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~CDomPtr() { Reset(); }
  CDomPtr& operator=(CDomPtr o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  // Takes a reference the caller already owns.
  static CDomPtr Adopt(T* p) {
    CDomPtr r;
    r.m_p = p;
    return r;
  }
  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  T** Put() {
    Reset();
    return &m_p;
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
