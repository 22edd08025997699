// Arbitrary bytes as an ASF data packet whose times are moved: a packet that
// is refused must come back untouched, and a moved one keeps its size and
// moves back to what it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/mediagen/asftime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 65536 + 4) return 0;
  uint32_t delta = 0;
  std::memcpy(&delta, data, 4);
  const std::vector<uint8_t> before(data + 4, data + size);
  std::vector<uint8_t> packet = before;
  if (!mediagen::ShiftAsfPacketTimes(packet.data(), packet.size(), delta)) {
    if (packet != before) __builtin_trap();
    return 0;
  }
  if (packet.size() != before.size()) __builtin_trap();
  // Moving back by the same amount gives the packet again, unless a narrow
  // field refuses the way back.
  if (mediagen::ShiftAsfPacketTimes(packet.data(), packet.size(), 0u - delta) && packet != before) __builtin_trap();
  return 0;
}
