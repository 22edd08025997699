// The page reader over arbitrary bytes: it never crashes, and what it gives
// stays within its caps.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/player/pagereader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PageObject object;
  const PageResult result = ReadPage(std::string(reinterpret_cast<const char*>(data), size), &object);
  if (result != PageResult::kOk && (!object.params.empty() || object.width != 0)) std::abort();
  if (object.params.size() > kMaxPageParams) std::abort();
  for (const auto& [name, value] : object.params) {
    if (name.empty() || name.size() > kMaxParamChars || value.size() > kMaxParamChars) std::abort();
  }
  if (object.width != 0 && (object.width < kMinPageSide || object.width > kMaxPageSide)) std::abort();
  return 0;
}
