/*
 * Wraps a system DOM document so that it can be loaded from a file or text, searched as a node,
 * and saved or printed. Both kinds of load create the document if needed, call the DOM and pass
 * the outcome to one shared check, which makes the document the current node. Saving and printing
 * never create a document, so they fail until a load has been tried.
 */
#include "borrix/xmldomdocument.h"

#include <cstring>

#include "borrix/comerror.h"
#include "platform/win32/text.h"

namespace {

// In-process server, in-process handler, local server and remote server.
constexpr DWORD kContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

}  // namespace

bool CXmlDomDocument::EnsureDocument() {
  if (m_document) return true;
  // A success code without an object still counts as failure.
  return SUCCEEDED(CreateDOMDocument(CLSID_DOMDocument, kContexts, m_document.Put())) && m_document;
}

bool CXmlDomDocument::Loaded(HRESULT hr, VARIANT_BOOL ok) {
  if (FAILED(hr) || ok != VARIANT_TRUE) return false;
  // The node pointer adopts a reference of its own, so one is added first; without it, two owners
  // would release the same reference. After a failed load this is not reached, and the earlier
  // node stays set.
  m_document->AddRef();
  SetNode(CDomPtr<IXMLDOMNode>::Adopt(m_document.Get()));
  return true;
}

bool CXmlDomDocument::Load(const wchar_t* path) {
  if (!path || !EnsureDocument()) return false;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = m_document->load(path, &ok);
  return Loaded(hr, ok);
}

bool CXmlDomDocument::LoadXml(const wchar_t* text) {
  if (!text || !EnsureDocument()) return false;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const HRESULT hr = m_document->loadXML(text, &ok);
  return Loaded(hr, ok);
}

bool CXmlDomDocument::LoadXml(const char* text) {
  if (!text) return false;
  return LoadXml(platform::Utf8ToWide(text).c_str());
}

bool CXmlDomDocument::Save(const wchar_t* path) {
  return m_document && path && SUCCEEDED(m_document->save(path));
}

std::optional<std::wstring> CXmlDomDocument::GetXml() {
  if (!m_document) return std::nullopt;
  CDomPtr<IXMLDOMNode> element;
  if (FAILED(m_document->get_documentElement(element.Put()))) return std::nullopt;
  // The DOM reports success with a null element for an empty document. The exception also passes
  // through the buffer form below.
  if (!element) throw CComError(E_POINTER);
  std::wstring xml;
  if (FAILED(element->get_xml(&xml))) return std::nullopt;
  return xml;
}

char* CXmlDomDocument::GetXml(char* buffer, size_t* size) {
  if (!size) return nullptr;
  const std::optional<std::wstring> xml = GetXml();
  if (!xml) return nullptr;
  const std::string text = platform::WideToUtf8(*xml);
  const size_t needed = text.size() + 1;
  // A null buffer asks for the size: "<a/>" gives 5, four characters and the NUL, and a second
  // call with 5 bytes succeeds.
  if (!buffer || *size < needed) {
    *size = needed;
    return nullptr;
  }
  std::memcpy(buffer, text.c_str(), needed);
  *size = needed;
  return buffer;
}
