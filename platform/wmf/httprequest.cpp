/*
 * Turns the first bytes of a connection into an HttpRequest and decides whether that request may
 * have the stream. ParseHttpRequest finds the end of the header block, then has the request line
 * and the header lines read inside that range, so no step looks past the block. Nothing is kept
 * between calls: once more bytes have arrived, the caller passes them all again from the start.
 * JudgeRequest then works from the parsed fields alone.
 */
#include "platform/wmf/httprequest.h"

#include <cstring>

#include "platform/win32/text.h"

namespace wmf {

namespace {

// The end of the header block: an empty line ended by CRLF or LF. Returns
// the length up to and including it, or 0.
size_t FindHeaderEnd(const char* data, size_t size) {
  // An LF right after another LF, or a CRLF after an LF, is the empty line. "GET /
  // HTTP/1.0\r\n\r\n" has its last LF at index 17, so the length is 18.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    if (i >= 1 && data[i - 1] == '\n') return i + 1;
    if (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n') return i + 1;
  }
  return 0;
}

bool StartsWith(const char* data, size_t size, const char* prefix) {
  const size_t n = std::strlen(prefix);
  // The length test comes first, so memcmp stays inside data, which needs no terminating zero.
  return size >= n && std::memcmp(data, prefix, n) == 0;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (platform::FoldAZ(a[i]) != platform::FoldAZ(b[i])) return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "<method> <target> HTTP/<digit>.<digit>" within the first line; fills the
// target and version.
bool ReadRequestLine(const char* line, size_t size, HttpRequest* request) {
  size_t i = 0;
  while (i < size && line[i] >= 'A' && line[i] <= 'Z') ++i;
  if (i == 0 || i >= size || line[i] != ' ') return false;
  ++i;
  const size_t targetStart = i;
  while (i < size && line[i] != ' ' && static_cast<unsigned char>(line[i]) > 0x20) ++i;
  if (i == targetStart || i >= size || line[i] != ' ') return false;
  const size_t targetEnd = i;
  ++i;
  if (!StartsWith(line + i, size - i, "HTTP/")) return false;
  i += 5;
  // StartsWith has matched five bytes, so i is at most size and the subtraction cannot wrap.
  if (!(size - i >= 3 && line[i] >= '0' && line[i] <= '9' && line[i + 1] == '.' && line[i + 2] >= '0' &&
        line[i + 2] <= '9'))
    return false;
  request->target.assign(line + targetStart, targetEnd - targetStart);
  request->major = line[i] - '0';
  request->minor = line[i + 2] - '0';
  return true;
}

// The header lines between the request line and the blank line. False when
// one is not "<name>:<value>" or Host comes twice.
bool ReadHeaders(const char* data, size_t from, size_t end, HttpRequest* request) {
  size_t at = from;
  while (at < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(data + at, '\n', end - at));
    if (lineEnd == nullptr) return false;
    size_t length = static_cast<size_t>(lineEnd - (data + at));
    // Taken before the CR is cut: for "Host: a\r\n" length is 8 and then 7, but the next line
    // still starts 9 bytes on.
    const size_t next = at + length + 1;
    if (length > 0 && data[at + length - 1] == '\r') --length;
    if (length == 0) break;  // the blank line
    const std::string_view line(data + at, length);
    // The first colon ends the name, so the one before the port in "Host: localhost:80" stays in
    // the value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    // This refuses a space before the colon, and a folded line, which starts with a space or tab.
    for (char c : name)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsFolded(name, "host")) {
      if (request->hasHost) return false;
      request->hasHost = true;
      request->host.assign(value.data(), value.size());
    } else if (EqualsFolded(name, "origin")) {
      // Presence alone counts, so the value is not kept and an empty Origin sets the flag too.
      request->hasOrigin = true;
    }
    at = next;
  }
  return true;
}

}  // namespace

HttpRequest ParseHttpRequest(const char* data, size_t size) {
  HttpRequest result;
  // The search stops at 8192 bytes: without an end, 8191 bytes are still incomplete and 8192 are
  // bad.
  const size_t end = FindHeaderEnd(data, size < kMaxRequestBytes ? size : kMaxRequestBytes);
  if (end == 0) {
    result.state = size >= kMaxRequestBytes ? RequestState::kBad : RequestState::kIncomplete;
    return result;
  }
  result.length = end;
  // Not null, since the block found above ends in an LF.
  const char* lineEnd = static_cast<const char*>(std::memchr(data, '\n', end));
  size_t lineLength = static_cast<size_t>(lineEnd - data);
  const size_t headersAt = lineLength + 1;
  if (lineLength > 0 && data[lineLength - 1] == '\r') --lineLength;
  if (!ReadRequestLine(data, lineLength, &result) || !ReadHeaders(data, headersAt, end, &result)) {
    // A fresh result, so that a target or host read before the failure does not come back with
    // kBad.
    HttpRequest bad;
    bad.state = RequestState::kBad;
    bad.length = end;
    return bad;
  }
  // ReadRequestLine has checked that capitals and a space start the line, so "GETX " matches
  // neither prefix and becomes kNotAllowed.
  if (StartsWith(data, lineLength, "GET ")) {
    result.state = RequestState::kGet;
  } else if (StartsWith(data, lineLength, "HEAD ")) {
    result.state = RequestState::kHead;
  } else {
    result.state = RequestState::kNotAllowed;
  }
  return result;
}

RequestVerdict JudgeRequest(const HttpRequest& request, std::string_view path, uint16_t port) {
  // A page in a browser that reaches the loopback port (through a rebound
  // name or a plain link) sends its Origin, or a Host naming its own site.
  if (request.hasOrigin) return RequestVerdict::kForbidden;
  if (request.hasHost) {
    // The port must be spelled out: for port 8080, "LOCALHOST:8080" passes and plain "localhost"
    // does not.
    const std::string portText = ":" + std::to_string(port);
    if (!EqualsFolded(request.host, "127.0.0.1" + portText) && !EqualsFolded(request.host, "localhost" + portText))
      return RequestVerdict::kForbidden;
  } else if (!(request.major == 1 && request.minor == 0)) {
    return RequestVerdict::kForbidden;
  }
  // The whole target is compared, query included, so "/abc?x" is not found when the path is
  // "/abc". An empty path or a bare "/" serves nothing.
  if (path.size() < 2 || request.target != path) return RequestVerdict::kNotFound;
  return RequestVerdict::kServe;
}

}  // namespace wmf
