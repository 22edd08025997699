#include "platform/wmf/asflayout.h"

#include <algorithm>
#include <cstring>

#include "platform/wmf/wmsdk.h"

namespace wmf {

namespace {

// 75B22630-668E-11CF-A6D9-00AA0062CE6C as it stands in a file.
constexpr uint8_t kHeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 75B22636-668E-11CF-A6D9-00AA0062CE6C
constexpr uint8_t kDataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 8CABDCA1-A947-11CF-8EE4-00C00C205365
constexpr uint8_t kFilePropertiesObject[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// B7DC0791-A9B7-11CF-8EE6-00C00C205365
constexpr uint8_t kStreamPropertiesObject[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// 5FBF03B5-A92E-11CF-8EE3-00C00C205365
constexpr uint8_t kHeaderExtensionObject[16] = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// 14E6A5CB-C672-4332-8399-A96952065B5A
constexpr uint8_t kExtendedStreamPropertiesObject[16] = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                                         0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
// BC19EFC0-5B4D-11CF-A8FD-00805F5C442B: the stream type of a video stream.
constexpr uint8_t kVideoMedia[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr size_t kObjectHeadSize = 24;
// Where the stream number stands in a Stream Properties Object (low 7 bits
// of its flags) and in an Extended Stream Properties Object.
constexpr size_t kStreamFlagsAt = 72;
constexpr size_t kExtendedStreamNumberAt = 72;
// The Header Extension Object's own fields before its child objects.
constexpr size_t kHeaderExtensionDataAt = 46;
constexpr size_t kFilePropertiesSize = 104;
constexpr size_t kMinPacketSizeAt = 92;
constexpr size_t kMaxPacketSizeAt = 96;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p) { return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Reads the packet's fields front to back; every read is checked against the
// end, and the first one that does not fit fails the reader for good.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t end) : data_(data), end_(end) {}
  bool Ok() const { return ok_; }
  size_t Pos() const { return pos_; }
  void Limit(size_t end) {
    if (end < pos_ || end > end_) ok_ = false;
    else end_ = end;
  }
  size_t Left() const { return end_ - pos_; }
  uint32_t Byte() { return Sized(1); }
  // A field of length type 0 (absent), 1 (byte), 2 (word) or 3 (dword).
  uint32_t Typed(unsigned type) { return Sized(type == 3 ? 4 : type); }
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
  const uint8_t* Skip(size_t n) {
    if (!ok_ || Left() < n) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* at = data_ + pos_;
    pos_ += n;
    return at;
  }

 private:
  const uint8_t* data_;
  size_t pos_ = 0;
  size_t end_;
  bool ok_ = true;
};

// Calls `visit(at, size)` for each object in [from, to) of `data`; false when
// an object does not lie inside.
template <typename Visit>
bool ForEachObject(const uint8_t* data, size_t from, size_t to, Visit visit) {
  size_t at = from;
  while (at < to) {
    if (to - at < kObjectHeadSize) return false;
    const uint64_t objectSize = Le64(data + at + 16);
    if (objectSize < kObjectHeadSize || objectSize > to - at) return false;
    if (!visit(at, static_cast<size_t>(objectSize))) return false;
    at += static_cast<size_t>(objectSize);
  }
  return true;
}

bool Is(const uint8_t* object, const uint8_t (&guid)[16]) { return std::memcmp(object, guid, sizeof guid) == 0; }

// One payload's header and data; `lengthType` is 0 for the single payload of
// a packet, which runs to the end.
// What a walk over a packet's payloads learns of each: where its stream
// number byte stands, whether it is of a video stream, and whether it
// begins a key frame there.
struct PayloadSeen {
  size_t streamAt = 0;
  // The media object's size in the replicated data (0 for a compressed
  // payload) and where it stands.
  size_t objectSizeAt = 0;
  uint32_t objectSize = 0;
  bool video = false;
  bool keyStart = false;
};
using PayloadVisit = void (*)(const PayloadSeen& seen, void* context);

bool ReadPayload(FieldReader& r, uint8_t properties, unsigned lengthType, const AsfLayout& layout,
                 PayloadVisit visit, void* context) {
  PayloadSeen seen;
  seen.streamAt = r.Pos();
  const uint32_t streamByte = r.Byte();
  const uint32_t stream = streamByte & 0x7F;
  r.Typed((properties >> 4) & 3);  // media object number
  const uint32_t offset = r.Typed((properties >> 2) & 3);
  const uint32_t replicated = r.Typed(properties & 3);
  seen.objectSizeAt = r.Pos();
  const uint8_t* replica = r.Skip(replicated);
  const uint32_t length = lengthType != 0 ? r.Typed(lengthType) : static_cast<uint32_t>(r.Left());
  const uint8_t* payload = r.Skip(length);
  if (!r.Ok() || !layout.streams.test(stream) || length == 0) return false;
  seen.video = layout.video.test(stream);
  const bool keyVideo = (streamByte & 0x80) != 0 && seen.video;
  if (replicated == 1) {
    // Compressed payload: sub-payloads, each a length byte and its data,
    // filling the payload exactly.
    FieldReader sub(payload, length);
    while (sub.Left() > 0) {
      const uint32_t n = sub.Byte();
      if (n == 0 || sub.Skip(n) == nullptr) return false;
    }
    // Every sub-payload is a whole media object.
    if (!sub.Ok()) return false;
    seen.keyStart = keyVideo;
    visit(seen, context);
    return true;
  }
  if (replicated >= 8) {
    const uint32_t objectSize = Le32(replica);
    const bool fits =
        objectSize > 0 && objectSize <= kMaxSampleSize && offset < objectSize && length <= objectSize - offset;
    if (!fits) return false;
    seen.objectSize = objectSize;
    seen.keyStart = keyVideo && offset == 0;
    visit(seen, context);
    return true;
  }
  return false;
}

// Walks the packet's payloads, calling `visit` for each in order; false when
// it is not sound (some payloads may have been visited).
bool WalkPacket(const uint8_t* packet, size_t size, const AsfLayout& layout, PayloadVisit visit, void* context) {
  if (packet == nullptr || size != layout.packetSize || size < kMinAsfPacketSize) return false;
  FieldReader r(packet, size);
  uint32_t flags = r.Byte();
  if (flags & 0x80) {
    // Error correction data: its length type must be 0, its length in the
    // low bits; the length type flags follow it.
    if (flags & 0x60) return false;
    r.Skip(flags & 0x0F);
    flags = r.Byte();
    if (flags & 0x80) return false;
  }
  const uint32_t properties = r.Byte();
  // Stream numbers are one byte.
  if (((properties >> 6) & 3) != 1) return false;
  const uint32_t packetLength = r.Typed((flags >> 5) & 3);
  r.Typed((flags >> 1) & 3);  // sequence
  const uint32_t padding = r.Typed((flags >> 3) & 3);
  r.Skip(6);  // send time and duration
  if (!r.Ok()) return false;
  // A packet length, when given, may be short of the packet size: the rest
  // is padding too.
  const size_t used = ((flags >> 5) & 3) != 0 ? packetLength : size;
  if (used > size || padding > used) return false;
  r.Limit(used - padding);
  if (!r.Ok()) return false;
  if (flags & 0x01) {
    const uint32_t payloadFlags = r.Byte();
    const unsigned count = payloadFlags & 0x3F;
    const unsigned lengthType = (payloadFlags >> 6) & 3;
    if (!r.Ok() || count == 0 || lengthType == 0) return false;
    for (unsigned i = 0; i < count; ++i) {
      if (!ReadPayload(r, static_cast<uint8_t>(properties), lengthType, layout, visit, context)) return false;
    }
  } else if (!ReadPayload(r, static_cast<uint8_t>(properties), 0, layout, visit, context)) {
    return false;
  }
  return r.Ok() && r.Left() == 0;
}

}  // namespace

uint64_t AsfHeaderObjectSize(const uint8_t* head) {
  if (std::memcmp(head, kHeaderObject, sizeof kHeaderObject) != 0) return 0;
  const uint64_t size = Le64(head + 16);
  if (size < kAsfHeaderHeadSize || size > kMaxAsfHeaderSize) return 0;
  return size;
}

size_t FindAsfHeaderObject(const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size; ++at) {
    const size_t n = std::min(sizeof kHeaderObject, size - at);
    if (std::memcmp(data + at, kHeaderObject, n) == 0) return at;
  }
  return size;
}

bool ReadAsfLayout(const uint8_t* header, size_t size, AsfLayout* layout) {
  if (header == nullptr || layout == nullptr || size < kAsfHeaderHeadSize + kAsfDataHeadSize) return false;
  const uint64_t headerSize = AsfHeaderObjectSize(header);
  if (headerSize == 0 || headerSize + kAsfDataHeadSize != size) return false;
  if (!Is(header + headerSize, kDataObject)) return false;
  AsfLayout found;
  const auto child = [&](size_t at, size_t objectSize) {
    if (Is(header + at, kExtendedStreamPropertiesObject) && objectSize >= kExtendedStreamNumberAt + 2) {
      const uint32_t number = Le32(header + at + kExtendedStreamNumberAt) & 0xFFFF;
      if (number >= 1 && number <= 127) found.streams.set(number);
    }
    return true;
  };
  const bool parsed = ForEachObject(header, kAsfHeaderHeadSize, static_cast<size_t>(headerSize), [&](size_t at,
                                                                                                   size_t objectSize) {
    const uint8_t* object = header + at;
    if (Is(object, kFilePropertiesObject)) {
      if (objectSize < kFilePropertiesSize) return false;
      const uint32_t least = Le32(object + kMinPacketSizeAt);
      const uint32_t most = Le32(object + kMaxPacketSizeAt);
      if (least != most || least < kMinAsfPacketSize || least > kMaxAsfPacketSize) return false;
      found.packetSize = least;
    } else if (Is(object, kStreamPropertiesObject) && objectSize >= kStreamFlagsAt + 2) {
      const uint32_t number = object[kStreamFlagsAt] & 0x7F;
      if (number >= 1) found.streams.set(number);
      if (number >= 1 && Is(object + kObjectHeadSize, kVideoMedia)) found.video.set(number);
    } else if (Is(object, kHeaderExtensionObject) && objectSize >= kHeaderExtensionDataAt) {
      // Extended stream properties are inside; a malformed extension only
      // hides them.
      ForEachObject(header, at + kHeaderExtensionDataAt, at + objectSize, child);
    }
    return true;
  });
  if (!parsed || found.packetSize == 0 || found.streams.none()) return false;
  *layout = found;
  return true;
}

bool IsSoundAsfPacket(const uint8_t* packet, size_t size, const AsfLayout& layout) {
  return WalkPacket(packet, size, layout, [](const PayloadSeen&, void*) {}, nullptr);
}

bool StartsAsfKeyFrame(const uint8_t* packet, size_t size, const AsfLayout& layout) {
  bool key = false;
  const auto visit = [](const PayloadSeen& seen, void* context) {
    if (seen.keyStart) *static_cast<bool*>(context) = true;
  };
  if (!WalkPacket(packet, size, layout, visit, &key)) return false;
  return key || layout.video.none();
}

size_t HideVideoBeforeKeyFrame(uint8_t* packet, size_t size, const AsfLayout& layout) {
  struct Walk {
    PayloadSeen before[64];
    size_t count = 0;
    bool key = false;
    uint32_t keySize = 0;
  } walk;
  const auto visit = [](const PayloadSeen& seen, void* context) {
    Walk& w = *static_cast<Walk*>(context);
    if (w.key || !seen.video) return;
    if (seen.keyStart) {
      w.key = true;
      w.keySize = seen.objectSize;
    } else if (w.count < sizeof(w.before) / sizeof(w.before[0])) {
      w.before[w.count++] = seen;
    }
  };
  if (!WalkPacket(packet, size, layout, visit, &walk) || !walk.key || walk.count == 0) return 0;
  uint8_t unused = 0;
  for (uint8_t n = 1; n < 128 && unused == 0; ++n)
    if (!layout.streams.test(n)) unused = n;
  size_t hidden = 0;
  for (size_t i = 0; i < walk.count; ++i) {
    const PayloadSeen& seen = walk.before[i];
    // A media object declared one or two bytes larger than it is never
    // completes: the demuxer drops it, without a word, once the key frame's
    // object begins (a size other than the key frame's, so that one is never
    // taken for its continuation).
    uint32_t grown = seen.objectSize + 1;
    if (grown == walk.keySize) ++grown;
    if (seen.objectSize != 0 && grown <= kMaxSampleSize) {
      for (int b = 0; b < 4; ++b) packet[seen.objectSizeAt + b] = static_cast<uint8_t>(grown >> (8 * b));
      ++hidden;
    } else if (unused != 0) {
      // A compressed payload holds whole objects: moved to a stream number
      // the layout does not declare, which a demuxer skips.
      packet[seen.streamAt] = unused;
      ++hidden;
    }
  }
  return hidden;
}

}  // namespace wmf
