// A small ASF header payload for the samples tests: a Header Object with a
// File Properties Object (every packet `packet` bytes) and a Stream
// Properties Object for stream `stream`, then the Data Object's 50-byte
// head, whose file id starts with `mark` (other bytes under the same
// layout, as a renamed codec would be). With a `fourcc` the stream is a
// video stream of that compression (its type-specific data an image head
// and a bitmap info header); without, a stream of no media type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/wmf/asfobjects.h"
#include "platform/wmf/tests/asfbytes.h"

namespace samplestest {

inline std::string SmallAsfHeader(uint32_t packet, uint8_t stream = 1, uint8_t mark = 0, uint32_t fourcc = 0) {
  const wmftest::AsfBytes h = wmftest::AsfHeaderPayload(
      {wmftest::AsfFilePropertiesObject(packet), fourcc != 0 ? wmftest::AsfVideoStreamPropertiesObject(stream, fourcc)
                                                             : wmftest::AsfStreamPropertiesObject(stream)});
  std::string bytes(h.begin(), h.end());
  bytes[bytes.size() - wmf::asf::kDataHeadSize + wmf::asf::kDataFileIdAt] = static_cast<char>(mark);
  return bytes;
}

// One sound data packet of that layout, `packet` bytes: a single payload of
// stream 1 (one 20-byte media object whole) and padding.
inline std::string SmallSoundPacket(uint32_t packet) {
  const uint8_t head[] = {0x82, 0x00, 0x00, 0x08, 0x5D, 17, 0, 0, 0, 0, 0, 0, 0x81, 1, 0, 0, 0, 0, 8, 20};
  std::string p(packet, '\0');
  std::memcpy(&p[0], head, sizeof head);
  return p;
}

// `packet` bytes that are no packet of that layout.
inline std::string SmallNoise(uint32_t packet) {
  std::string n(packet, '\0');
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<char>(i * 37 + 11);
  return n;
}

}  // namespace samplestest
