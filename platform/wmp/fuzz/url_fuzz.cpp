// The media address check over arbitrary text (bytes taken as UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wmp/loopbackurl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring url;
  for (size_t i = 0; i < size; ++i) url.push_back(static_cast<wchar_t>(data[i]));
  std::string ascii;
  if (platform::wmp::ParseLoopbackUrl(url, &ascii) && ascii.size() != url.size()) __builtin_trap();
  return 0;
}
