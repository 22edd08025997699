// The XML element's parser: a practical subset of XML (elements, attributes,
// text, comments, an XML declaration and a document type line) read into a
// tree of CXmlElementX without recursion.
#pragma once

#include <cstddef>
#include <string_view>

class CXmlElementX;

namespace xmlparse {

// Attributes on one element; an element with more fails the parse.
constexpr size_t kMaxAttributes = 256;
// Elements in one document; a document with more fails the parse.
constexpr size_t kMaxElements = 262144;

// Parses `text` into `root`, which must be empty: `root` becomes the
// document's root element with its subtree. false when the text does not
// parse (root may then be partly filled; the caller clears it), when
// `requireDeclaration` is set and the text does not begin with
// "<?xml version=\"", or when a cap is passed (nesting deeper than
// xmltext::kMaxNesting, kMaxAttributes, kMaxElements).
bool ParseDocument(std::wstring_view text, bool requireDeclaration, CXmlElementX& root);

}  // namespace xmlparse
