// The XML element's writer: a tree as indented UTF-16LE text.
#pragma once

#include <functional>
#include <string_view>

#include "shared/ixmlelementx.h"

namespace xmlwrite {

// Receives the output in pieces of UTF-16LE bytes; false stops the writer.
using ByteSink = std::function<bool(std::string_view bytes)>;

// Writes the tree rooted at `root`: each element below the root on a new
// line (CR LF and one tab per level), attributes in dictionary order, the
// children, then the element's text, then the end tag; nothing after the
// root's end. Text and attribute values keep their white space through
// character references. E_UNEXPECTED for an element without a name; E_FAIL
// for an attribute with an empty key, a tree nested deeper than
// xmltext::kMaxNesting, or a sink that refuses a piece.
HRESULT WriteTree(IXmlElementX* root, const ByteSink& sink);

// The declaration written at the top of a file, with its CR LF.
constexpr std::wstring_view kDeclaration = L"<?xml version=\"1.0\" encoding=\"unicode\" ?>\r\n";

}  // namespace xmlwrite
