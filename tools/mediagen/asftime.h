// Moving an ASF data packet along the time line in place: a live source
// that plays a clip over and over gives each loop's packets times after the
// last loop's, as a live channel's keep rising. The packet's send time (in
// its payload parsing information) and each payload's presentation time
// (in its replicated data, or in the offset field of a compressed payload)
// are moved; the packet's size and every other byte stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mediagen {

// Adds `deltaMs` to the times of the data packet in the `size` bytes at
// `packet` (32-bit millisecond fields, wrapping as the ASF clock does).
// False, with the packet untouched, when it does not parse as one data
// packet filling exactly `size` bytes, or a compressed payload's time field
// is too narrow for the moved time.
bool ShiftAsfPacketTimes(uint8_t* packet, size_t size, uint32_t deltaMs);

}  // namespace mediagen
