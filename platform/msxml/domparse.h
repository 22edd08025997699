// Reading and writing whole documents for the DOM stand-in.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace msxml::detail {

// Parses `size` bytes. `encoding` null: the document's byte-order mark or
// declaration decides; else it is forced and the declaration is ignored.
// Null when the bytes are not a well-formed document, exceed
// kMaxDocumentBytes or hold a document type declaration. White-space-only
// text is dropped outside xml:space="preserve".
xmlDocPtr ParseDocument(const char* data, size_t size, const char* encoding);

// The whole file, or false when it cannot be read or is larger than `cap`.
bool ReadWholeFile(const std::string& path, size_t cap, std::string* bytes);

// Writes the document in its declared encoding (UTF-8 when none).
bool WriteDocument(xmlDocPtr doc, const std::string& path);

}  // namespace msxml::detail
