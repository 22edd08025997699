// Arbitrary bytes as an ASF file to cut into a header payload and packages.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/mediagen/asfsplit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  mediagen::AsfParts parts;
  if (mediagen::SplitAsf(std::vector<uint8_t>(data, data + size), &parts)) {
    size_t total = parts.header.size();
    for (const auto& p : parts.packages) total += p.size();
    if (total > size) __builtin_trap();
  }
  return 0;
}
