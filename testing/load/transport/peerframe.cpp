/*
 * Writes and reads message headers field by field at fixed offsets, so neither struct padding nor
 * the machine's byte order matters. AppendMessage makes room at the end of a vector, lets Encode
 * write the header and copies the body behind it. Decode takes the fields back and compares the
 * checksum, which covers the first 24 header bytes and not the body; range checks are left to its
 * callers.
 */
#include "testing/load/transport/peerframe.h"

#include <array>
#include <cstring>

#include "shared/headerchecksum.h"

namespace peerframe {

namespace {

// For each value of (register bits 15..8 XOR the next byte): what eight
// steps of the bit loop XOR into the register after it moved up 8 bits.
std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 8;
    for (int k = 0; k < 8; ++k) r = (r & 0x8000u) != 0 ? (r << 1) ^ 0x1021u : r << 1;
    // The byte starts at bits 15..8 and ends at 23..16 after eight shifts. Checksum shifts the
    // register itself, so that part is taken out here. For i = 1, r reaches 0x8000 after seven
    // steps, then 0x11021, and the entry is 0x1021.
    t[i] = r ^ (i << 16);
  }
  return t;
}

void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

uint32_t Checksum(const uint8_t* bytes, size_t n, uint32_t seed) {
  static const std::array<uint32_t, 256> table = MakeTable();
  uint32_t reg = seed;
  for (size_t i = 0; i < n; ++i) reg = (reg << 8) ^ table[((reg >> 8) ^ bytes[i]) & 0xFFu];
  return reg;
}

uint32_t ChecksumSeed() { return kMessageHeaderChecksumSeed; }

void Encode(const Header& h, uint8_t* out, bool keepChecksum) {
  Put16(out + 0, h.headerLength);
  Put16(out + 2, h.version);
  Put16(out + 4, h.minVersion);
  Put16(out + 6, h.code);
  out[8] = h.kind;
  out[9] = h.reply;
  out[10] = h.status;
  out[11] = h.reserved;
  Put32(out + 12, h.sequence);
  Put32(out + 16, h.sendTick);
  Put32(out + 20, h.bodyLength);
  // Written last, because the checksum is computed from the 24 bytes just stored in out.
  Put32(out + 24, keepChecksum ? h.checksum : Checksum(out, 24, ChecksumSeed()));
}

bool Decode(const uint8_t* in, Header* out) {
  out->headerLength = Get16(in + 0);
  out->version = Get16(in + 2);
  out->minVersion = Get16(in + 4);
  out->code = Get16(in + 6);
  out->kind = in[8];
  out->reply = in[9];
  out->status = in[10];
  out->reserved = in[11];
  out->sequence = Get32(in + 12);
  out->sendTick = Get32(in + 16);
  out->bodyLength = Get32(in + 20);
  out->checksum = Get32(in + 24);
  // The fields are filled in even when this is false.
  return out->checksum == Checksum(in, 24, ChecksumSeed());
}

void AppendMessage(std::vector<uint8_t>* out, Header h, const uint8_t* body, size_t n) {
  h.bodyLength = static_cast<uint32_t>(n);
  const size_t at = out->size();
  out->resize(at + kHeaderSize + n);
  // The address is taken after the resize, which may move the vector's storage.
  Encode(h, out->data() + at);
  if (n != 0) std::memcpy(out->data() + at + kHeaderSize, body, n);
}

std::vector<uint8_t> Message(Header h, const uint8_t* body, size_t n) {
  std::vector<uint8_t> out;
  AppendMessage(&out, h, body, n);
  return out;
}

}  // namespace peerframe
