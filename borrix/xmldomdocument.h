// CXmlDomDocument: a system DOM document, created on first need, that loads a
// file or a text and saves or prints itself. After a successful load its
// node part is the document node, so the first name search finds the root
// element.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "borrix/xmldomnode.h"
#include "platform/msxml/msxml.h"

// The document operations; each gives false (or null) here.
class CXmlDocumentBase {
 public:
  virtual ~CXmlDocumentBase() = default;
  virtual bool LoadXml(const char*) { return false; }
  virtual bool LoadXml(const wchar_t*) { return false; }
  virtual char* GetXml(char*, size_t*) { return nullptr; }
  virtual std::optional<std::wstring> GetXml() { return std::nullopt; }
  virtual bool Load(const wchar_t*) { return false; }
  virtual bool Save(const wchar_t*) { return false; }
};

class CXmlDomDocument : public CXmlDomNode, public CXmlDocumentBase {
 public:
  CXmlDomDocument() = default;
  ~CXmlDomDocument() override = default;

  // The DOM's load of a local file; true when it reports success.
  bool Load(const wchar_t* path) override;
  // The DOM's loadXML of a text; the 8-bit form is converted from the
  // system's 8-bit code page (UTF-8) first.
  bool LoadXml(const wchar_t* text) override;
  bool LoadXml(const char* text) override;
  // The DOM's save; false without a document or on failure.
  bool Save(const wchar_t* path) override;
  // The XML text of the document element; null without a document. Raises
  // CComError (E_POINTER) when the document has no element.
  std::optional<std::wstring> GetXml() override;
  // That text in the 8-bit code page (UTF-8), with its terminating NUL. When
  // *size (bytes, NUL included) is too small: *size becomes the size needed
  // and the result is null; else the text is written, *size becomes the
  // bytes written and the result is `buffer`. Null without a document.
  char* GetXml(char* buffer, size_t* size) override;

 private:
  bool EnsureDocument();
  bool Loaded(HRESULT hr, VARIANT_BOOL ok);

  CDomPtr<IXMLDOMDocument> m_document;
};
