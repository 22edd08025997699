/*
 * Turns an address into HTML ready to lay out, with a message page in place of one that cannot be
 * shown. LoadPage sorts out web addresses first, then asks LocalPathOf for a path, reads that file
 * through ReadSmallFile and passes its bytes through CleanPageText. When a step fails, Made builds
 * the message and the page's kind keeps the cause. The functions share no state. WithElementText
 * stands apart: it works on finished HTML and swaps the text of one element.
 */
#include "zeptractrl/ctrl/htmlbrowserpage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win32/text.h"

namespace htmlbrowser {

namespace {

bool StartsWithFolded(const std::wstring& text, const wchar_t* prefix) {
  const std::wstring p(prefix);
  return text.size() >= p.size() && platform::EqualsFoldAZ(std::wstring_view(text).substr(0, p.size()), p);
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// file:// paths are percent-encoded UTF-8.
std::string PercentDecoded(const std::wstring& text) {
  // Decoding works on UTF-8 bytes, not wide characters, so %C3%A9 gives the two bytes of one
  // character.
  const std::string bytes = platform::WideToUtf8(text);
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Both digits must lie inside the text, so a trailing %4 is copied as written. %41 gives 4 *
    // 16 + 1 = 65, the letter A, and i then skips the two digits.
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const int hi = HexValue(static_cast<unsigned char>(bytes[i + 1]));
      const int lo = HexValue(static_cast<unsigned char>(bytes[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(bytes[i]);
  }
  return out;
}

// "scheme:" at the start: a letter, then letters, digits, '+', '-', '.'.
bool HasScheme(const std::wstring& text) {
  // C:/page.html has its colon at index 1 and stays a path; so does a/b:c, because a slash cannot
  // be part of a scheme. mailto:x passes.
  const size_t colon = text.find(L':');
  if (colon == std::wstring::npos || colon < 2) return false;  // one letter: a drive, not a scheme
  for (size_t i = 0; i < colon; ++i) {
    const wchar_t c = text[i];
    const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    if (!letter && (i == 0 || !((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'))) return false;
  }
  return true;
}

// The slash is kept, so /a/b.html gives /a/. A bare file name gives ./ and not an empty text,
// which would allow no pictures.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

constexpr char kMessageStyle[] =
    "<style>"
    "body{margin:0;padding:24px 12px;background-color:#1c1f26;color:#d8dce4;font-family:sans-serif;"
    "text-align:center}"
    "p{margin:8px 0}"
    ".address{color:#ffffff;font-weight:bold}"
    "</style>";

std::string MessagePage(const std::string& first, const std::string& second) {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">";
  html += kMessageStyle;
  html += "</head><body><p class=\"address\">";
  html += EscapeHtml(first);
  html += "</p><p>";
  html += EscapeHtml(second);
  html += "</p></body></html>";
  return html;
}

// The folder stays empty, so a message page can load no pictures.
Page Made(PageKind kind, const std::string& first, const std::string& second) {
  Page page;
  page.kind = kind;
  page.html = MessagePage(first, second);
  return page;
}

}  // namespace

bool IsWebAddress(const std::wstring& address) {
  return StartsWithFolded(address, L"http://") || StartsWithFolded(address, L"https://");
}

std::string LocalPathOf(const std::wstring& address) {
  if (address.empty()) return std::string();
  if (StartsWithFolded(address, L"file://")) {
    std::wstring rest = address.substr(7);
    if (StartsWithFolded(rest, L"localhost/")) rest = rest.substr(9);
    if (rest.empty() || rest[0] != L'/') return std::string();  // another host
    // A query or fragment is not part of the file's name.
    const size_t end = rest.find_first_of(L"?#");
    // The cut comes before decoding, so an encoded question mark stays in the name: /a%3Fb?x
    // becomes /a?b.
    if (end != std::wstring::npos) rest.resize(end);
    std::string path = PercentDecoded(rest);
    // %00 decodes to a NUL, at which open would end the path and so name a different file.
    if (path.find('\0') != std::string::npos) return std::string();
    return path;
  }
  if (HasScheme(address)) return std::string();
  if (address.find(L'\0') != std::wstring::npos) return std::string();
  return platform::WideToUtf8(address);
}

bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string* out, bool* tooLarge) {
  *tooLarge = false;
  out->clear();
  if (path.empty()) return false;
  // Non-blocking, so that a named pipe in the page's place cannot hold the
  // window's thread; only regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the answer holds for the very
  // file that is read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && static_cast<uint64_t>(st.st_size) > maxBytes) {
    *tooLarge = true;
    ok = false;
  }
  if (ok) {
    // The file may grow while it is read: read at most one byte past the cap.
    out->resize(maxBytes + 1);
    size_t got = 0;
    while (got < out->size()) {
      const ssize_t n = ::read(fd, &(*out)[got], out->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // The fstat size may be out of date by now. With maxBytes 10, got 10 is a full fit and got 11
    // means too large.
    if (ok && got > maxBytes) {
      *tooLarge = true;
      ok = false;
    }
    // Trims the buffer to what arrived; after a failure out is empty, not a partial page.
    out->resize(ok ? got : 0);
  }
  ::close(fd);
  return ok;
}

std::string CleanPageText(const std::string& bytes) {
  std::string_view view(bytes);
  if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  std::wstring wide = platform::Utf8ToWide(view);
  std::wstring kept;
  kept.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c == 0) continue;
    // Lone surrogates are kept by the codec; they are not text to show.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    kept.push_back(c);
  }
  return platform::WideToUtf8(kept);
}

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the source text, so the & of an inserted reference is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Page LoadPage(const std::wstring& address, size_t maxBytes) {
  const std::string shown = CleanPageText(platform::WideToUtf8(address));
  // Web addresses are tested before LocalPathOf, which gives an empty path for them too; the other
  // order would report them as unsupported.
  if (IsWebAddress(address)) return Made(PageKind::kWeb, shown, "This page opens in a web browser.");
  const std::string path = LocalPathOf(address);
  if (path.empty()) return Made(PageKind::kUnsupported, shown, "This address cannot be shown here.");
  std::string bytes;
  bool tooLarge = false;
  if (!ReadSmallFile(path, maxBytes, &bytes, &tooLarge)) {
    if (tooLarge) return Made(PageKind::kTooLarge, shown, "This page is too large to show.");
    return Made(PageKind::kMissing, shown, "This page cannot be found or read.");
  }
  Page page;
  page.kind = PageKind::kLocal;
  page.html = CleanPageText(bytes);
  page.folder = FolderOf(path);
  return page;
}

}  // namespace htmlbrowser

namespace htmlbrowser {

std::string WithElementText(const std::string& html, const std::string& id, const std::string& text) {
  const std::string attribute = "id=\"" + id + "\"";
  const size_t at = html.find(attribute);
  if (at == std::string::npos) return html;
  const size_t tagEnd = html.find('>', at + attribute.size());
  if (tagEnd == std::string::npos) return html;
  // The old text ends at the next tag of any kind, so nested elements and what follows them stay.
  // If a tag follows at once, the old text is empty and the new one is just inserted.
  const size_t next = html.find('<', tagEnd + 1);
  if (next == std::string::npos) return html;
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return html.substr(0, tagEnd + 1) + escaped + html.substr(next);
}

}  // namespace htmlbrowser
