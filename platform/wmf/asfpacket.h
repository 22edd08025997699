// The structure of one ASF data packet: its payload parsing information and
// its payloads, each with its fields' places, as a walk front to back finds
// them. What a reader makes of the payloads (which streams it takes, what
// replicated data it needs, which times it moves) is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace wmf {
namespace asf {

// The payload parsing information (after any error correction data).
struct PacketHead {
  // Where the length type flags stand, and their value.
  size_t flagsAt = 0;
  uint8_t flags = 0;
  // The property flags: the length types of each payload's fields.
  uint8_t properties = 0;
  // Where the sequence stands, and where the send time (4 bytes) and the
  // duration (2 bytes) do.
  size_t sequenceAt = 0;
  size_t sendTimeAt = 0;
  // The payload flags of a packet of several payloads (count and length
  // type); 0 for a packet of one.
  uint8_t payloadFlags = 0;
};

// One payload, as it stands in the packet.
struct Payload {
  // Where it begins (its stream number byte) and the byte itself: the
  // stream number in the low 7 bits, the key-frame bit on top.
  size_t streamAt = 0;
  uint8_t streamByte = 0;
  // The offset into the media object (the presentation time of a
  // compressed payload): where it stands, its width and its value.
  size_t offsetAt = 0;
  size_t offsetWidth = 0;
  uint32_t offset = 0;
  // The replicated data: its length (1 for a compressed payload) and where
  // it stands.
  uint32_t replicated = 0;
  size_t replicatedAt = 0;
  // The payload data, never empty; `end` is just past it.
  size_t dataAt = 0;
  uint32_t length = 0;
  size_t end = 0;
};

using PayloadVisit = bool (*)(const Payload& payload, void* context);

// Walks the data packet in the `size` bytes at `packet`, filling `head`
// (when given) and calling `visit` for each payload in order. False when a
// field does not fit, the stream numbers are not one byte wide, error
// correction data or a packet length does not parse, a payload is empty,
// `visit` returns false, or the payloads and the padding do not fill the
// packet exactly (a packet length short of `size` makes the rest padding).
bool ParsePacket(const uint8_t* packet, size_t size, PacketHead* head, PayloadVisit visit, void* context);

// The same with any callable `bool(const Payload&)`.
template <typename Visit>
bool ForEachPayload(const uint8_t* packet, size_t size, PacketHead* head, Visit&& visit) {
  using Callable = std::remove_reference_t<Visit>;
  return ParsePacket(
      packet, size, head,
      [](const Payload& payload, void* context) { return (*static_cast<Callable*>(context))(payload); },
      const_cast<void*>(static_cast<const void*>(&visit)));
}

}  // namespace asf
}  // namespace wmf
