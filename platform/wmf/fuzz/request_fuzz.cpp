// The network sink's request parser over arbitrary bytes, whole and as the
// growing prefixes a connection delivers.
#include <cstddef>
#include <cstdint>

#include "platform/wmf/httprequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const wmf::HttpRequest whole = wmf::ParseHttpRequest(text, size);
  if (whole.state != wmf::RequestState::kIncomplete && whole.state != wmf::RequestState::kBad &&
      (whole.length == 0 || whole.length > size))
    __builtin_trap();
  // Whatever the bytes, only the path itself is ever served.
  if (wmf::JudgeRequest(whole, "/p", 80) == wmf::RequestVerdict::kServe && whole.target != "/p") __builtin_trap();
  for (size_t n = 0; n <= size && n <= 64; ++n) wmf::ParseHttpRequest(text, n);
  return 0;
}
