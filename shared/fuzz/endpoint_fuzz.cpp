// Feeds arbitrary UTF-16LE text to the end-point text parsers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/text.h"
#include "shared/endpoint.h"

// Runs five text parsers on the same decoded input, ignoring their results; resolve stays false so
// that no input starts a host name lookup.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = platform::Utf16LEToWide(data, size);
  ParseModeEndPoint(text.c_str(), false);
  ParseIpEndPoint(text.c_str(), false);
  ParseIpAddress(text.c_str());
  ParsePort(text.c_str());
  ParseEndPointMode(text.c_str());
  return 0;
}
