#include "tools/mediagen/asftime.h"

#include "platform/wmf/asfobjects.h"
#include "platform/wmf/asfpacket.h"

namespace mediagen {

namespace {

using wmf::asf::ReadLe;
using wmf::asf::WriteLe;

// A time field found in the packet: where it stands and how many bytes wide
// it is (1, 2 or 4).
struct TimeField {
  size_t at;
  size_t width;
};

// A payload count is six bits, so a packet has at most 63 payloads and one
// send time.
constexpr size_t kMostFields = 64;

class FieldList {
 public:
  bool Add(size_t at, size_t width) {
    if (count_ == kMostFields) return false;
    fields_[count_++] = TimeField{at, width};
    return true;
  }
  size_t Count() const { return count_; }
  const TimeField& operator[](size_t i) const { return fields_[i]; }

 private:
  TimeField fields_[kMostFields];
  size_t count_ = 0;
};

// The time field of one payload, if it has one.
bool AddPayloadTime(const wmf::asf::Payload& p, FieldList* fields) {
  if (p.replicated == 1) {
    // A compressed payload: its presentation time stands in the offset
    // field.
    return p.offsetWidth != 0 && fields->Add(p.offsetAt, p.offsetWidth);
  }
  // Replicated data of a media object: its size, then its presentation
  // time (and extensions, which carry no time here).
  if (p.replicated >= 8) return fields->Add(p.replicatedAt + 4, 4);
  return p.replicated == 0;
}

// The time fields of the packet; false when it does not parse.
bool FindTimes(const uint8_t* packet, size_t size, FieldList* fields) {
  wmf::asf::PacketHead head;
  const bool parsed = wmf::asf::ForEachPayload(packet, size, &head, [fields](const wmf::asf::Payload& p) {
    return AddPayloadTime(p, fields);
  });
  return parsed && fields->Add(head.sendTimeAt, 4);
}

}  // namespace

bool ShiftAsfPacketTimes(uint8_t* packet, size_t size, uint32_t deltaMs) {
  if (packet == nullptr) return false;
  FieldList fields;
  if (!FindTimes(packet, size, &fields)) return false;
  // Every field is checked before any is written, so a refused packet is
  // left as it was.
  for (size_t i = 0; i < fields.Count(); ++i) {
    const TimeField& f = fields[i];
    if (f.width == 4) continue;
    const uint64_t moved = uint64_t{ReadLe(packet + f.at, f.width)} + deltaMs;
    if (moved >> (8 * f.width) != 0) return false;
  }
  for (size_t i = 0; i < fields.Count(); ++i) {
    const TimeField& f = fields[i];
    WriteLe(packet + f.at, f.width, ReadLe(packet + f.at, f.width) + deltaMs);
  }
  return true;
}

}  // namespace mediagen
