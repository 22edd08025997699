// The only media addresses the embedded player opens: the kernel's local
// media server, "http://127.0.0.1:<port>" with an optional path. Anything
// else (another host, another scheme, options smuggled into the address) is
// refused before it reaches the media library.
#pragma once

#include <string>
#include <string_view>

namespace platform {
namespace wmp {

// Longest address accepted, in characters.
constexpr size_t kMaxUrlLength = 2048;

// True when `url` is http://127.0.0.1:<port>[/path] with a port 1-65535 and a
// path of plain URL characters (letters, digits and -._~!$&'()*+,;=:@/?%);
// the address as bytes in `ascii` (may be null).
bool ParseLoopbackUrl(std::wstring_view url, std::string* ascii);

}  // namespace wmp
}  // namespace platform
