// The transport's wire framing as a foreign peer writes and reads it: the
// 28-byte little-endian header and its checksum, coded here byte by byte and
// apart from the transport's own message code, so that the load suite and the
// benchmark talk to the transport the way any other program would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace peerframe {

constexpr size_t kHeaderSize = 28;
constexpr uint32_t kMaxMessage = 1048576;
constexpr uint32_t kMaxBody = kMaxMessage - kHeaderSize;

constexpr uint8_t kKindData = 0;
constexpr uint8_t kKindControl = 1;
constexpr uint8_t kKindKeepAlive = 2;

struct Header {
  uint16_t headerLength = 28;
  uint16_t version = 1;
  uint16_t minVersion = 1;
  uint16_t code = 100;
  uint8_t kind = kKindData;
  uint8_t reply = 0;
  uint8_t status = 0;
  uint8_t reserved = 0;
  uint32_t sequence = 0;
  uint32_t sendTick = 0;
  uint32_t bodyLength = 0;
  uint32_t checksum = 0;  // filled by Encode, checked by Decode
};

// The header checksum over `n` bytes from `seed` (the CCITT polynomial 0x1021,
// most significant bit first, in a 32-bit register that keeps the bits
// shifted out above the low 16), computed a byte at a time from a table.
uint32_t Checksum(const uint8_t* bytes, size_t n, uint32_t seed);
// The seed every sender and receiver of the protocol uses.
uint32_t ChecksumSeed();

// Writes the 28 header bytes with a freshly computed checksum (or, with
// `keepChecksum`, the header's checksum field as it stands).
void Encode(const Header& h, uint8_t* out, bool keepChecksum = false);
// Reads 28 header bytes; false when the checksum does not match.
bool Decode(const uint8_t* in, Header* out);

// A whole message: the header (its body length set to `n`) and the body.
std::vector<uint8_t> Message(Header h, const uint8_t* body, size_t n);
void AppendMessage(std::vector<uint8_t>* out, Header h, const uint8_t* body, size_t n);

}  // namespace peerframe
