// The request a media client sends to the network sink: its method, its
// target, and the Host and Origin headers that decide whether it is served.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wmf {

// Longest request header block taken.
constexpr size_t kMaxRequestBytes = 8192;

enum class RequestState {
  kIncomplete,  // the header block has not ended yet
  kGet,         // a GET request: serve the stream
  kHead,        // a HEAD request: the response head only
  kNotAllowed,  // another method
  kBad,         // not an HTTP request, longer than kMaxRequestBytes, or a
                // header line that does not parse or repeats Host
};

struct HttpRequest {
  RequestState state = RequestState::kIncomplete;
  // Bytes of the header block, its blank line included (when complete).
  size_t length = 0;
  // The request line's target as sent ("/abc?x"), for kGet, kHead and
  // kNotAllowed.
  std::string target;
  // HTTP/1.<minor>: 1.1 requires a Host header, 1.0 may leave it out.
  int major = 0;
  int minor = 0;
  bool hasHost = false;
  // The Host header's value, without the spaces around it.
  std::string host;
  // A browser names the page that makes a request in Origin; no media
  // player sends one.
  bool hasOrigin = false;
};

// Looks at the first `size` bytes received on a connection.
HttpRequest ParseHttpRequest(const char* data, size_t size);

// What the loopback media server answers a complete GET or HEAD request.
enum class RequestVerdict {
  kServe,      // the one client the stream is made for
  kForbidden,  // a Host other than 127.0.0.1:<port> or localhost:<port>, a
               // missing Host in HTTP/1.1, or an Origin header
  kNotFound,   // any target but the stream's path
};

// The verdict on `request` for a server on loopback `port` whose stream
// lives at `path` ("/" followed by the secret part).
RequestVerdict JudgeRequest(const HttpRequest& request, std::string_view path, uint16_t port);

}  // namespace wmf
