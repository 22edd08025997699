// Helpers of the XML element tests: loading text, dumping a tree, writing.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/text.h"
#include "shared/buffer.h"
#include "shared/istringdictionary.h"
#include "shared/qkptr.h"
#include "tessory/xmlelement.h"

namespace xmltest {

inline CQKPtr<IXmlElementX> NewElement() {
  CQKPtr<IXmlElementX> e;
  CreateXmlElement(e.Put());
  return e;
}

// Loads UTF-8 text; returns the result of LoadFromMemory.
inline HRESULT LoadUtf8(IXmlElementX* e, std::string_view text, bool requireDeclaration = false) {
  return e->LoadFromMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                           requireDeclaration);
}

// The tree as one line: name[key=value,...]{text}(children...), with the
// text and values in quotes so blanks show.
inline std::wstring Dump(IXmlElementX* e) {
  std::wstring out;
  const wchar_t* text = L"";
  if (FAILED(e->GetName(&text))) text = L"";
  out += text;
  CQKPtr<IStringDictionary> a;
  e->GetAttributes(a.Put());
  out += L"[";
  for (int32_t i = 0; i < a->GetCount(); ++i) {
    if (i) out += L",";
    out += a->GetKey(i);
    out += L"='";
    out += a->GetValue(i);
    out += L"'";
  }
  out += L"]";
  e->GetValue(&text);
  out += L"{'";
  out += text;
  out += L"'}";
  int32_t n = 0;
  e->GetChildCount(&n);
  if (n > 0) {
    out += L"(";
    for (int32_t i = 0; i < n; ++i) {
      CQKPtr<IXmlElementX> c;
      e->GetChild(i, c.Put());
      if (i) out += L" ";
      out += Dump(c.Get());
    }
    out += L")";
  }
  return out;
}

// SaveToBuffer output decoded back to text; `hr` receives the result.
inline std::wstring SaveText(IXmlElementX* e, HRESULT* hr = nullptr) {
  CQKPtr<IBufferBuilder> b;
  MakeBufferBuilder(b.Put());
  const HRESULT r = e->SaveToBuffer(b.Get(), false);
  if (hr) *hr = r;
  return platform::Utf16LEToWide(b->GetData(), b->GetSize());
}

// Bytes of UTF-16LE text with its mark, for loading.
inline std::string Utf16LEDocument(std::wstring_view text) {
  return std::string("\xFF\xFE", 2) + platform::WideToUtf16LE(text);
}

}  // namespace xmltest
