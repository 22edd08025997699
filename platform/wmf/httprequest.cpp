#include "platform/wmf/httprequest.h"

#include <cstring>

namespace wmf {

namespace {

// The end of the header block: an empty line ended by CRLF or LF. Returns
// the length up to and including it, or 0.
size_t FindHeaderEnd(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    if (i >= 1 && data[i - 1] == '\n') return i + 1;
    if (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n') return i + 1;
  }
  return 0;
}

bool StartsWith(const char* data, size_t size, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return size >= n && std::memcmp(data, prefix, n) == 0;
}

// "<method> <target> HTTP/<digit>.<digit>" within the first line.
bool IsRequestLine(const char* line, size_t size) {
  size_t i = 0;
  while (i < size && line[i] >= 'A' && line[i] <= 'Z') ++i;
  if (i == 0 || i >= size || line[i] != ' ') return false;
  ++i;
  const size_t targetStart = i;
  while (i < size && line[i] != ' ' && static_cast<unsigned char>(line[i]) > 0x20) ++i;
  if (i == targetStart || i >= size || line[i] != ' ') return false;
  ++i;
  if (!StartsWith(line + i, size - i, "HTTP/")) return false;
  i += 5;
  return size - i >= 3 && line[i] >= '0' && line[i] <= '9' && line[i + 1] == '.' && line[i + 2] >= '0' &&
         line[i + 2] <= '9';
}

}  // namespace

HttpRequest ParseHttpRequest(const char* data, size_t size) {
  HttpRequest result;
  const size_t end = FindHeaderEnd(data, size < kMaxRequestBytes ? size : kMaxRequestBytes);
  if (end == 0) {
    result.state = size >= kMaxRequestBytes ? RequestState::kBad : RequestState::kIncomplete;
    return result;
  }
  result.length = end;
  const char* lineEnd = static_cast<const char*>(std::memchr(data, '\n', end));
  size_t lineLength = static_cast<size_t>(lineEnd - data);
  if (lineLength > 0 && data[lineLength - 1] == '\r') --lineLength;
  if (!IsRequestLine(data, lineLength)) {
    result.state = RequestState::kBad;
  } else if (StartsWith(data, lineLength, "GET ")) {
    result.state = RequestState::kGet;
  } else if (StartsWith(data, lineLength, "HEAD ")) {
    result.state = RequestState::kHead;
  } else {
    result.state = RequestState::kNotAllowed;
  }
  return result;
}

}  // namespace wmf
