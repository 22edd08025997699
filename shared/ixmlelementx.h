// IXmlElementX: one element of an XML tree (name, text, attributes, ordered
// children); the root of a tree stands for the whole document. Loads with the
// utility module's own parser and saves with its own writer.
//
// Name arguments are compared folding A-Z only. Index arguments are unsigned
// in effect: a negative index is out of range. Files are read as UTF-16 (either
// byte order, with its byte-order mark) or UTF-8 (with or without its mark) and
// are written as UTF-16LE with the mark FF FE. Documents are limited to
// 4194304 bytes and 512 levels of nesting. The tree must not hold cycles;
// AppendChild and InsertChild refuse an element that would close one.
#pragma once

#include "shared/qkunknown.h"

struct IStringDictionary;

struct IXmlElementX : IQKUnknown {
  QK_INTERFACE(IXmlElementX)

  // Clears, then parses `data`; on success this element is the document's
  // root. E_FAIL (element left cleared) when the text does not parse, or
  // `requireDeclaration` is set and it does not begin with an XML declaration.
  virtual HRESULT LoadFromMemory(const uint8_t* data, uint32_t size, bool requireDeclaration) = 0;
  // Appends the tree rooted here (UTF-16LE, no mark, no declaration) to
  // `sink`, an IBufferBuilder. Nothing is appended when the tree cannot be
  // written (E_UNEXPECTED for an empty element name, E_FAIL otherwise).
  virtual HRESULT SaveToBuffer(IQKUnknown* sink, bool ignored) = 0;
  // Clears, then reads the file whole and parses it as LoadFromMemory does.
  virtual HRESULT LoadFromFile(const wchar_t* path, bool requireDeclaration) = 0;
  // Writes the mark, the declaration when asked, and the tree to a new file
  // beside `path` that then replaces it; a failure leaves `path` as it was.
  virtual HRESULT SaveToFile(const wchar_t* path, bool writeDeclaration) = 0;
  // A deep copy: name, text, attributes and children. E_UNEXPECTED when an
  // element of the subtree has no name.
  virtual HRESULT Clone(IXmlElementX** out) = 0;
  virtual HRESULT IsName(const wchar_t* name, bool* out) = 0;
  // E_UNEXPECTED when the name is empty.
  virtual HRESULT GetName(const wchar_t** out) = 0;
  virtual HRESULT GetValue(const wchar_t** out) = 0;
  // The element's own dictionary with a reference added.
  virtual HRESULT GetAttributes(IStringDictionary** out) = 0;
  virtual HRESULT GetChildCount(int32_t* out) = 0;
  virtual HRESULT GetChild(int32_t index, IXmlElementX** out) = 0;
  virtual HRESULT IndexOfChild(IXmlElementX* child, int32_t* index) = 0;
  virtual HRESULT FindFirstChild(const wchar_t* name, int32_t* index) = 0;
  virtual HRESULT FindLastChild(const wchar_t* name, int32_t* index) = 0;
  virtual HRESULT FindNextChild(const wchar_t* name, int32_t after, int32_t* index) = 0;
  virtual HRESULT FindPrevChild(const wchar_t* name, int32_t before, int32_t* index) = 0;
  virtual HRESULT GetChildByName(const wchar_t* name, IXmlElementX** out) = 0;
  virtual HRESULT SetName(const wchar_t* name) = 0;
  virtual HRESULT SetValue(const wchar_t* text) = 0;
  virtual HRESULT AppendChild(IXmlElementX* child) = 0;
  virtual HRESULT InsertChild(int32_t index, IXmlElementX* child) = 0;
  virtual HRESULT RemoveChild(int32_t index) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT CreateElement(IXmlElementX** out) = 0;

 protected:
  ~IXmlElementX() = default;
};
