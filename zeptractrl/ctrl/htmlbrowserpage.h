// What the waiting-page browser shows for an address: a local page read
// from disk (a plain path or a file:// URL), or, in its place, a small page
// of its own with a plain message. Nothing is ever fetched: a web address
// (http, https) shows the address and a line saying it opens in a web
// browser.
#pragma once

#include <cstddef>
#include <string>

namespace htmlbrowser {

// Pages larger than this are not read.
constexpr size_t kMaxPageBytes = size_t{1} << 20;

enum class PageKind {
  kLocal,      // the page file itself
  kWeb,        // a web address, shown as text
  kMissing,    // no such file, not a regular file, or not readable
  kTooLarge,   // larger than kMaxPageBytes
  kUnsupported // another kind of address
};

struct Page {
  PageKind kind = PageKind::kMissing;
  // UTF-8 HTML to lay out (valid UTF-8, no NUL bytes).
  std::string html;
  // The local folder of the page with its trailing '/', UTF-8; pictures are
  // taken from here only. Empty for the pages made here.
  std::string folder;
};

// The local file an address names (UTF-8): the path itself, or the
// percent-decoded path of a file:// URL (host empty or "localhost"); empty
// when the address names no local file.
std::string LocalPathOf(const std::wstring& address);
bool IsWebAddress(const std::wstring& address);

// Reads the page of `address`, at most `maxBytes` of it.
Page LoadPage(const std::wstring& address, size_t maxBytes = kMaxPageBytes);

// Reads a regular file of at most `maxBytes` into `out`; false for anything
// else (missing, a folder, a device, a pipe, unreadable). `tooLarge` tells
// the size cap apart.
bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string* out, bool* tooLarge);

// `html` with the text of the element whose id attribute is `id` (written
// id="...") replaced by `text` (UTF-8, escaped for HTML): what lies between
// the end of its start tag and the next tag. Unchanged when there is no such
// element.
std::string WithElementText(const std::string& html, const std::string& id, const std::string& text);

// Bytes of a page as clean UTF-8 for the renderer: a byte-order mark is
// dropped, malformed sequences become U+FFFD and NUL bytes are dropped.
std::string CleanPageText(const std::string& bytes);

// `text` with &, <, >, " written as character references.
std::string EscapeHtml(const std::string& text);

}  // namespace htmlbrowser
