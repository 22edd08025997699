// CXmlElementX: one element of an XML tree and the document it roots.
#pragma once

#include <cwchar>
#include <string>
#include <vector>

#include "shared/istringdictionary.h"
#include "shared/ixmlelementx.h"
#include "shared/qkptr.h"

class CXmlElementX : public IXmlElementX {
 public:
  QK_CLASS(CXmlElementX)

  CXmlElementX();
  ~CXmlElementX();

  HRESULT QueryInterface(const QKIID& iid, void** out) override;

  HRESULT LoadFromMemory(const uint8_t* data, uint32_t size, bool requireDeclaration) override;
  HRESULT SaveToBuffer(IQKUnknown* sink, bool ignored) override;
  HRESULT LoadFromFile(const wchar_t* path, bool requireDeclaration) override;
  HRESULT SaveToFile(const wchar_t* path, bool writeDeclaration) override;
  HRESULT Clone(IXmlElementX** out) override;
  HRESULT IsName(const wchar_t* name, bool* out) override;
  HRESULT GetName(const wchar_t** out) override;
  HRESULT GetValue(const wchar_t** out) override;
  HRESULT GetAttributes(IStringDictionary** out) override;
  HRESULT GetChildCount(int32_t* out) override;
  HRESULT GetChild(int32_t index, IXmlElementX** out) override;
  HRESULT IndexOfChild(IXmlElementX* child, int32_t* index) override;
  HRESULT FindFirstChild(const wchar_t* name, int32_t* index) override;
  HRESULT FindLastChild(const wchar_t* name, int32_t* index) override;
  HRESULT FindNextChild(const wchar_t* name, int32_t after, int32_t* index) override;
  HRESULT FindPrevChild(const wchar_t* name, int32_t before, int32_t* index) override;
  HRESULT GetChildByName(const wchar_t* name, IXmlElementX** out) override;
  HRESULT SetName(const wchar_t* name) override;
  HRESULT SetValue(const wchar_t* text) override;
  HRESULT AppendChild(IXmlElementX* child) override;
  HRESULT InsertChild(int32_t index, IXmlElementX* child) override;
  HRESULT RemoveChild(int32_t index) override;
  HRESULT Clear() override;
  HRESULT CreateElement(IXmlElementX** out) override;

  // For the parser, which builds trees of this class only.
  void AssignName(std::wstring name) { m_name = std::move(name); }
  // Text ends at a NUL, as it does for every caller that reads it.
  void AssignValue(std::wstring value) {
    value.resize(std::wcslen(value.c_str()));
    m_value = std::move(value);
  }
  IStringDictionary* Attributes() const { return m_attributes.Get(); }
  // A new empty element appended as the last child.
  CXmlElementX* AppendNewChild();

 private:
  bool InRange(int32_t index) const { return static_cast<uint32_t>(index) < m_children.size(); }
  // Whether `name` matches the child at `i` (through the child's IsName).
  bool ChildIsNamed(size_t i, const wchar_t* name) const;
  // Whether this element is `child` or lies in its subtree.
  bool WouldCloseCycle(IXmlElementX* child);
  HRESULT WriteDocument(bool withMarkAndDeclaration, bool declaration, std::string& bytes);

  std::wstring m_name;
  std::wstring m_value;
  CQKPtr<IStringDictionary> m_attributes;
  std::vector<CQKPtr<IXmlElementX>> m_children;
};

// A new, empty element with its single reference (the caller owns it).
// E_INVALIDARG when `out` is null.
HRESULT CreateXmlElement(IXmlElementX** out);
