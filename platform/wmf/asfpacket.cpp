#include "platform/wmf/asfpacket.h"

#include "platform/wmf/asfobjects.h"

namespace wmf {
namespace asf {

namespace {

// One payload's header and data; `lengthType` is 0 for the single payload
// of a packet, which runs to the end.
bool ReadAsfPayloadFields(FieldReader& r, uint8_t properties, unsigned lengthType, Payload* p) {
  p->streamAt = r.Pos();
  p->streamByte = static_cast<uint8_t>(r.Byte());
  r.Typed((properties >> 4) & 3);  // media object number
  p->offsetAt = r.Pos();
  p->offsetWidth = FieldWidth((properties >> 2) & 3);
  p->offset = r.Sized(p->offsetWidth);
  p->replicated = r.Typed(properties & 3);
  p->replicatedAt = r.Pos();
  r.Skip(p->replicated);
  p->length = lengthType != 0 ? r.Typed(lengthType) : static_cast<uint32_t>(r.Left());
  p->dataAt = r.Pos();
  r.Skip(p->length);
  p->end = r.Pos();
  return r.Ok() && p->length != 0;
}

}  // namespace

bool ParsePacket(const uint8_t* packet, size_t size, PacketHead* head, PayloadVisit visit, void* context) {
  if (packet == nullptr) return false;
  PacketHead h;
  FieldReader r(packet, size);
  uint32_t flags = r.Byte();
  if (flags & 0x80) {
    // Error correction data: its length type must be 0, its length in the
    // low bits; the length type flags follow it.
    if (flags & 0x60) return false;
    r.Skip(flags & 0x0F);
    h.flagsAt = r.Pos();
    flags = r.Byte();
    if (flags & 0x80) return false;
  }
  h.flags = static_cast<uint8_t>(flags);
  h.properties = static_cast<uint8_t>(r.Byte());
  // Stream numbers are one byte.
  if (((h.properties >> 6) & 3) != 1) return false;
  const uint32_t packetLength = r.Typed((flags >> 5) & 3);
  h.sequenceAt = r.Pos();
  r.Typed((flags >> 1) & 3);
  const uint32_t padding = r.Typed((flags >> 3) & 3);
  h.sendTimeAt = r.Pos();
  r.Skip(6);  // send time and duration
  if (!r.Ok()) return false;
  // A packet length, when given, may be short of the packet size: the rest
  // is padding too.
  const size_t used = ((flags >> 5) & 3) != 0 ? packetLength : size;
  if (used > size || padding > used) return false;
  r.Limit(used - padding);
  if (!r.Ok()) return false;
  Payload payload;
  if (flags & 0x01) {
    h.payloadFlags = static_cast<uint8_t>(r.Byte());
    const unsigned count = h.payloadFlags & 0x3F;
    const unsigned lengthType = (h.payloadFlags >> 6) & 3;
    if (!r.Ok() || count == 0 || lengthType == 0) return false;
    if (head != nullptr) *head = h;
    for (unsigned i = 0; i < count; ++i) {
      if (!ReadAsfPayloadFields(r, h.properties, lengthType, &payload) || !visit(payload, context)) return false;
    }
  } else {
    if (head != nullptr) *head = h;
    if (!ReadAsfPayloadFields(r, h.properties, 0, &payload) || !visit(payload, context)) return false;
  }
  return r.Ok() && r.Left() == 0;
}

}  // namespace asf
}  // namespace wmf
