#include "platform/wmf/asflayout.h"

#include <algorithm>
#include <cstring>

#include "platform/wmf/asfobjects.h"
#include "platform/wmf/asfpacket.h"
#include "platform/wmf/wmsdk.h"

namespace wmf {

namespace {

// The ASF objects, their fields and readers, under the names this file
// reads with.
using asf::FieldReader;
using asf::ForEachObject;
using asf::Is;
using asf::kDataObject;
using asf::kExtendedStreamNumberAt;
using asf::kExtendedStreamPropertiesObject;
using asf::kFilePropertiesObject;
using asf::kFilePropertiesSize;
using asf::kHeaderExtensionDataAt;
using asf::kHeaderExtensionObject;
using asf::kHeaderObject;
using asf::kMaxPacketSizeAt;
using asf::kMinPacketSizeAt;
using asf::kObjectHeadSize;
using asf::kStreamFlagsAt;
using asf::kStreamPropertiesObject;
using asf::kVideoMedia;
using asf::kAudioMedia;
using asf::kTypeSpecificAt;
using asf::kTypeSpecificLengthAt;
using asf::kVideoCompressionAt;
using asf::kAudioFormatTagAt;
using asf::Le32;
using asf::Le64;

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

// Whether the payload `p` of `packet` is one a reader of `layout` takes: of
// a declared stream, with the replicated data of a media object (its size
// and time) that it fits, or compressed sub-payloads filling it exactly.
bool ReadPayload(const uint8_t* packet, const asf::Payload& p, const AsfLayout& layout, PayloadVisit visit,
                 void* context) {
  const uint32_t stream = p.streamByte & 0x7F;
  if (!layout.streams.test(stream)) return false;
  PayloadSeen seen;
  seen.streamAt = p.streamAt;
  seen.objectSizeAt = p.replicatedAt;
  seen.end = p.end;
  seen.video = layout.video.test(stream);
  const bool keyVideo = (p.streamByte & 0x80) != 0 && seen.video;
  if (p.replicated == 1) {
    // Compressed payload: sub-payloads, each a length byte and its data,
    // filling the payload exactly.
    FieldReader sub(packet + p.dataAt, p.length);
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
  if (p.replicated >= 8) {
    const uint32_t objectSize = Le32(packet + p.replicatedAt);
    const bool fits = objectSize > 0 && objectSize <= kMaxSampleSize && p.offset < objectSize &&
                      p.length <= objectSize - p.offset;
    if (!fits) return false;
    seen.objectSize = objectSize;
    seen.keyStart = keyVideo && p.offset == 0;
    visit(seen, context);
    return true;
  }
  return false;
}

// Walks the packet's payloads, calling `visit` for each in order; false when
// it is not sound (some payloads may have been visited). `head`, when given,
// receives its payload parsing information.
bool WalkPacket(const uint8_t* packet, size_t size, const AsfLayout& layout, PayloadVisit visit, void* context,
                asf::PacketHead* head = nullptr) {
  if (packet == nullptr || size != layout.packetSize || size < kMinAsfPacketSize) return false;
  return asf::ForEachPayload(packet, size, head, [&](const asf::Payload& p) {
    return ReadPayload(packet, p, layout, visit, context);
  });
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
  asf::PacketHead parsed;
  if (!WalkPacket(packet, size, layout, visit, &walk, &parsed) || walk.full || !walk.key || walk.dropped == 0) {
    return 0;
  }

  // The payload parsing information as it stands. A sound packet with more
  // than one payload has the multiple-payloads flag and its payload flags.
  const uint8_t flags = parsed.flags;
  if ((flags & 0x01) == 0) return 0;
  const size_t flagsAt = parsed.flagsAt;
  const uint8_t properties = parsed.properties;
  const auto fieldSize = asf::FieldWidth;
  const unsigned lengthType = (flags >> 5) & 3;
  const unsigned sequenceType = (flags >> 1) & 3;
  const size_t sequenceAt = parsed.sequenceAt;
  const size_t timesAt = parsed.sendTimeAt;
  const uint8_t payloadFlags = parsed.payloadFlags;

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
