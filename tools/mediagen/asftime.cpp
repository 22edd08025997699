#include "tools/mediagen/asftime.h"

namespace mediagen {

namespace {

// A time field found in the packet: where it stands and how many bytes wide
// it is (1, 2 or 4).
struct TimeField {
  size_t at;
  size_t width;
};

// A payload count is six bits, so a packet has at most 63 payloads and one
// send time.
constexpr size_t kMostFields = 64;

// Reads the packet front to back; every read is checked against the end,
// and the first one that does not fit fails the reader for good.
class Reader {
 public:
  Reader(const uint8_t* data, size_t end) : data_(data), end_(end) {}
  bool Ok() const { return ok_; }
  size_t Pos() const { return pos_; }
  size_t Left() const { return end_ - pos_; }
  void Limit(size_t end) {
    if (end < pos_ || end > end_) ok_ = false;
    else end_ = end;
  }
  // A field of length type 0 (absent), 1 (byte), 2 (word) or 3 (dword).
  static size_t WidthOf(unsigned type) { return type == 3 ? 4 : type; }
  uint32_t Typed(unsigned type) { return Sized(WidthOf(type)); }
  uint32_t Sized(size_t n) {
    if (!ok_ || Left() < n) {
      ok_ = false;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  void Skip(size_t n) {
    if (!ok_ || Left() < n) ok_ = false;
    else pos_ += n;
  }

 private:
  const uint8_t* data_;
  size_t pos_ = 0;
  size_t end_;
  bool ok_ = true;
};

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

// One payload's header and data; `lengthType` 0 is the single payload of a
// packet, which runs to the end.
bool ReadPayload(Reader& r, uint32_t properties, unsigned lengthType, FieldList* fields) {
  r.Skip(1);                               // stream number
  r.Typed((properties >> 4) & 3);          // media object number
  const unsigned offsetType = (properties >> 2) & 3;
  const size_t offsetAt = r.Pos();
  r.Typed(offsetType);                     // offset into the media object
  const uint32_t replicated = r.Typed(properties & 3);
  const size_t replicaAt = r.Pos();
  r.Skip(replicated);
  const uint32_t length = lengthType != 0 ? r.Typed(lengthType) : static_cast<uint32_t>(r.Left());
  r.Skip(length);
  if (!r.Ok() || length == 0) return false;
  if (replicated == 1) {
    // A compressed payload: its presentation time stands in the offset
    // field.
    return offsetType != 0 && fields->Add(offsetAt, Reader::WidthOf(offsetType));
  }
  // Replicated data of a media object: its size, then its presentation
  // time (and extensions, which carry no time here).
  if (replicated >= 8) return fields->Add(replicaAt + 4, 4);
  return replicated == 0;
}

// The time fields of the packet; false when it does not parse.
bool FindTimes(const uint8_t* packet, size_t size, FieldList* fields) {
  Reader r(packet, size);
  uint32_t flags = r.Sized(1);
  if (flags & 0x80) {
    // Error correction data: length type 0, its length in the low bits; the
    // length type flags follow it.
    if (flags & 0x60) return false;
    r.Skip(flags & 0x0F);
    flags = r.Sized(1);
    if (flags & 0x80) return false;
  }
  const uint32_t properties = r.Sized(1);
  if (((properties >> 6) & 3) != 1) return false;  // stream numbers are one byte
  const uint32_t packetLength = r.Typed((flags >> 5) & 3);
  r.Typed((flags >> 1) & 3);  // sequence
  const uint32_t padding = r.Typed((flags >> 3) & 3);
  const size_t sendTimeAt = r.Pos();
  r.Skip(6);  // send time and duration
  if (!r.Ok() || !fields->Add(sendTimeAt, 4)) return false;
  // A packet length, when given, may be short of the packet: the rest is
  // padding too.
  const size_t used = ((flags >> 5) & 3) != 0 ? packetLength : size;
  if (used > size || padding > used) return false;
  r.Limit(used - padding);
  if (!r.Ok()) return false;
  if (flags & 0x01) {
    const uint32_t payloadFlags = r.Sized(1);
    const unsigned count = payloadFlags & 0x3F;
    const unsigned lengthType = (payloadFlags >> 6) & 3;
    if (!r.Ok() || count == 0 || lengthType == 0) return false;
    for (unsigned i = 0; i < count; ++i) {
      if (!ReadPayload(r, properties, lengthType, fields)) return false;
    }
  } else if (!ReadPayload(r, properties, 0, fields)) {
    return false;
  }
  return r.Ok() && r.Left() == 0;
}

uint32_t ReadLe(const uint8_t* p, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void WriteLe(uint8_t* p, size_t width, uint32_t v) {
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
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
