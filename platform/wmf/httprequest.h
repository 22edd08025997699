// The request a media client sends to the network sink: only its method and
// the end of its header block matter.
#pragma once

#include <cstddef>

namespace wmf {

// Longest request header block taken.
constexpr size_t kMaxRequestBytes = 8192;

enum class RequestState {
  kIncomplete,  // the header block has not ended yet
  kGet,         // a GET request: serve the stream
  kHead,        // a HEAD request: the response head only
  kNotAllowed,  // another method
  kBad,         // not an HTTP request, or longer than kMaxRequestBytes
};

struct HttpRequest {
  RequestState state = RequestState::kIncomplete;
  // Bytes of the header block, its blank line included (when complete).
  size_t length = 0;
};

// Looks at the first `size` bytes received on a connection.
HttpRequest ParseHttpRequest(const char* data, size_t size);

}  // namespace wmf
