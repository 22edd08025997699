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
// F8699E40-5B4D-11CF-A8FD-00805F5C442B: the stream type of an audio stream.
constexpr uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
constexpr size_t kObjectHeadSize = 24;
// A Stream Properties Object's type-specific data: its length, where it
// starts, and where the codec stands in it (a video stream's image head of
// 11 bytes, then the bitmap info header with the compression at 16; an
// audio stream's wave format with the format tag first).
constexpr size_t kTypeSpecificLengthAt = 64;
constexpr size_t kTypeSpecificAt = 78;
constexpr size_t kVideoCompressionAt = 11 + 16;
constexpr size_t kAudioFormatTagAt = 0;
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
  // The payload's bytes, from its stream number byte to the end of its data.
  size_t streamAt = 0;
  size_t end = 0;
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
  seen.end = r.Pos();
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

// Notes the type of stream `number` from its Stream Properties Object and,
// for video and audio, the codec its type-specific data names.
void ReadStreamCodec(const uint8_t* object, size_t objectSize, uint32_t number, AsfLayout* found) {
  const bool video = Is(object + kObjectHeadSize, kVideoMedia);
  const bool audio = Is(object + kObjectHeadSize, kAudioMedia);
  if (!video && !audio) return;
  (video ? found->video : found->audio).set(number);
  if (objectSize < kTypeSpecificAt) return;
  const uint64_t length = Le32(object + kTypeSpecificLengthAt);
  const size_t at = video ? kVideoCompressionAt : kAudioFormatTagAt;
  const size_t width = video ? 4 : 2;
  if (length > objectSize - kTypeSpecificAt || length < at + width) return;
  const uint8_t* data = object + kTypeSpecificAt + at;
  found->codecs[number] = video ? Le32(data) : static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8;
  found->codecKnown.set(number);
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
      if (number >= 1) ReadStreamCodec(object, objectSize, number, &found);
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

size_t DropVideoBeforeKeyFrame(uint8_t* packet, size_t size, const AsfLayout& layout) {
  struct Walk {
    // A packet holds at most 63 payloads (six bits count them).
    PayloadSeen payloads[64];
    bool drop[64] = {};
    size_t count = 0;
    size_t dropped = 0;
    size_t keptBytes = 0;
    bool key = false;
    bool full = false;
  } walk;
  const auto visit = [](const PayloadSeen& seen, void* context) {
    Walk& w = *static_cast<Walk*>(context);
    if (w.count == sizeof(w.payloads) / sizeof(w.payloads[0])) {
      w.full = true;
      return;
    }
    const bool drop = !w.key && seen.video && !seen.keyStart;
    if (!w.key && seen.keyStart) w.key = true;
    w.payloads[w.count] = seen;
    w.drop[w.count++] = drop;
    if (drop) ++w.dropped;
    else w.keptBytes += seen.end - seen.streamAt;
  };
  if (!WalkPacket(packet, size, layout, visit, &walk) || walk.full || !walk.key || walk.dropped == 0) return 0;

  // The payload parsing information as it stands. A sound packet with more
  // than one payload has the multiple-payloads flag and its payload flags.
  size_t at = 0;
  uint8_t flags = packet[0];
  if (flags & 0x80) {
    at = 1 + (flags & 0x0F);
    flags = packet[at];
  }
  if ((flags & 0x01) == 0) return 0;
  const size_t flagsAt = at;
  const uint8_t properties = packet[flagsAt + 1];
  const auto fieldSize = [](unsigned type) -> size_t { return type == 3 ? 4 : type; };
  const unsigned lengthType = (flags >> 5) & 3;
  const unsigned sequenceType = (flags >> 1) & 3;
  const size_t sequenceAt = flagsAt + 2 + fieldSize(lengthType);
  const size_t timesAt = sequenceAt + fieldSize(sequenceType) + fieldSize((flags >> 3) & 3);
  const uint8_t payloadFlags = packet[timesAt + 6];

  // The new one: the same error correction data, sequence, send time,
  // duration and payload length type; the packet length (where its field
  // can hold it) the whole packet; the removed bytes padding, in a field
  // just large enough.
  uint8_t head[64];
  size_t n = 0;
  std::memcpy(head, packet, flagsAt);
  n = flagsAt;
  const unsigned newLengthType =
      lengthType == 3 || (lengthType == 2 && size <= 0xFFFF) || (lengthType == 1 && size <= 0xFF) ? lengthType : 0;
  const size_t fixed = flagsAt + 2 + fieldSize(newLengthType) + fieldSize(sequenceType) + 6 + 1;
  if (fixed + walk.keptBytes > size) return 0;
  const size_t rest = size - fixed - walk.keptBytes;
  unsigned paddingType = 0;
  if (rest > 0) paddingType = rest - 1 <= 0xFF ? 1 : rest - 2 <= 0xFFFF ? 2 : 3;
  if (fieldSize(paddingType) > rest) return 0;
  const size_t padding = rest - fieldSize(paddingType);
  const auto put = [&](size_t value, size_t bytes) {
    for (size_t b = 0; b < bytes; ++b) head[n++] = static_cast<uint8_t>(value >> (8 * b));
  };
  head[n++] = static_cast<uint8_t>((flags & 0x87) | paddingType << 3 | newLengthType << 5);
  head[n++] = properties;
  put(size, fieldSize(newLengthType));
  std::memcpy(head + n, packet + sequenceAt, fieldSize(sequenceType));
  n += fieldSize(sequenceType);
  put(padding, fieldSize(paddingType));
  std::memcpy(head + n, packet + timesAt, 6);
  n += 6;
  head[n++] = static_cast<uint8_t>((payloadFlags & 0xC0) | (walk.count - walk.dropped));

  // The payloads kept, packed against the end first (each moves only
  // towards the end, the last first, so none overwrites one still to
  // move), then the head in front and the packed payloads right after it.
  size_t to = size;
  for (size_t i = walk.count; i-- > 0;) {
    if (walk.drop[i]) continue;
    const size_t length = walk.payloads[i].end - walk.payloads[i].streamAt;
    to -= length;
    std::memmove(packet + to, packet + walk.payloads[i].streamAt, length);
  }
  std::memcpy(packet, head, n);
  std::memmove(packet + n, packet + to, walk.keptBytes);
  std::memset(packet + n + walk.keptBytes, 0, padding);
  return walk.dropped;
}

}  // namespace wmf
