// ASF objects as they stand in a file or a header payload: the GUIDs of the
// objects this system reads or writes, where their fields stand, the
// little-endian reads and writes of those fields, a bounded field reader,
// and the walk over a run of objects. Everything that reads or edits ASF
// bytes (the media runtime's layout, the received stream's header, the
// media tools and the tests) takes them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wmf {
namespace asf {

using Guid = uint8_t[16];

// 75B22630-668E-11CF-A6D9-00AA0062CE6C as it stands in a file.
inline constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 75B22636-668E-11CF-A6D9-00AA0062CE6C
inline constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// 8CABDCA1-A947-11CF-8EE4-00C00C205365
inline constexpr Guid kFilePropertiesObject = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// B7DC0791-A9B7-11CF-8EE6-00C00C205365
inline constexpr Guid kStreamPropertiesObject = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                                 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// 5FBF03B5-A92E-11CF-8EE3-00C00C205365
inline constexpr Guid kHeaderExtensionObject = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// 14E6A5CB-C672-4332-8399-A96952065B5A
inline constexpr Guid kExtendedStreamPropertiesObject = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                                         0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
// BC19EFC0-5B4D-11CF-A8FD-00805F5C442B: the stream type of a video stream.
inline constexpr Guid kVideoMedia = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// F8699E40-5B4D-11CF-A8FD-00805F5C442B: the stream type of an audio stream.
inline constexpr Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                     0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// Every object: its GUID, then its 64-bit size (the head included).
constexpr size_t kObjectHeadSize = 24;
constexpr size_t kObjectSizeAt = 16;
// The Header Object's head: GUID, size, object count, two reserved bytes;
// its child objects follow.
constexpr size_t kHeaderHeadSize = 30;
constexpr size_t kHeaderObjectCountAt = 24;
// The Data Object's head before its packets: GUID, size, file id, total
// data packets, two reserved bytes.
constexpr size_t kDataHeadSize = 50;
constexpr size_t kDataFileIdAt = 24;
constexpr size_t kTotalDataPacketsAt = 40;
// The File Properties Object and its fields.
constexpr size_t kFilePropertiesSize = 104;
constexpr size_t kFileSizeAt = 40;
constexpr size_t kDataPacketsCountAt = 56;
constexpr size_t kPlayDurationAt = 64;
constexpr size_t kSendDurationAt = 72;
constexpr size_t kFilePropertiesFlagsAt = 88;
constexpr size_t kMinPacketSizeAt = 92;
constexpr size_t kMaxPacketSizeAt = 96;
// The Stream Properties Object: its stream type, and its flags, whose low
// 7 bits are the stream number. The smallest such object has no type
// specific or error correction data.
constexpr size_t kStreamTypeAt = 24;
constexpr size_t kStreamFlagsAt = 72;
constexpr size_t kStreamPropertiesSize = 78;
// Its type-specific data: its length, where it starts (right after the
// fixed fields), and where the codec stands in it (a video stream's image
// head of 11 bytes, then the bitmap info header with the compression at 16;
// an audio stream's wave format with the format tag first).
constexpr size_t kTypeSpecificLengthAt = 64;
constexpr size_t kTypeSpecificAt = kStreamPropertiesSize;
constexpr size_t kVideoCompressionAt = 11 + 16;
constexpr size_t kAudioFormatTagAt = 0;
// The stream number of an Extended Stream Properties Object.
constexpr size_t kExtendedStreamNumberAt = 72;
// The Header Extension Object's own fields before its child objects.
constexpr size_t kHeaderExtensionDataAt = 46;

inline bool Is(const uint8_t* object, const Guid& guid) { return std::memcmp(object, guid, sizeof guid) == 0; }

// Little-endian fields of `width` bytes (up to 4).
inline uint32_t ReadLe(const uint8_t* p, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
inline void WriteLe(uint8_t* p, size_t width, uint32_t v) {
  for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Le32(const uint8_t* p) { return ReadLe(p, 4); }
inline uint64_t Le64(const uint8_t* p) {
  return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}
inline void PutLe32(uint8_t* p, uint32_t v) { WriteLe(p, 4, v); }
inline void PutLe64(uint8_t* p, uint64_t v) {
  PutLe32(p, static_cast<uint32_t>(v));
  PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The width of a field of length type 0 (absent), 1 (byte), 2 (word) or 3
// (dword).
constexpr size_t FieldWidth(unsigned type) { return type == 3 ? 4 : type; }

// Reads fields front to back; every read is checked against the end, and
// the first one that does not fit fails the reader for good.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t end) : data_(data), end_(end) {}
  bool Ok() const { return ok_; }
  size_t Pos() const { return pos_; }
  // Moves the end closer; an end before the position or past the old end
  // fails the reader.
  void Limit(size_t end) {
    if (end < pos_ || end > end_) ok_ = false;
    else end_ = end;
  }
  size_t Left() const { return end_ - pos_; }
  uint32_t Byte() { return Sized(1); }
  uint32_t Typed(unsigned type) { return Sized(FieldWidth(type)); }
  uint32_t Sized(size_t n) {
    if (!ok_ || Left() < n) {
      ok_ = false;
      return 0;
    }
    const uint32_t v = ReadLe(data_ + pos_, n);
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

// Calls `visit(at, size)` for each object in [from, to) of `data`, in
// order, until it returns false; false when an object does not lie whole
// inside or `visit` stopped the walk. Every object is at least its head
// long, so the walk always moves on and ends.
template <typename Visit>
bool ForEachObject(const uint8_t* data, size_t from, size_t to, Visit visit) {
  size_t at = from;
  while (at < to) {
    if (to - at < kObjectHeadSize) return false;
    const uint64_t objectSize = Le64(data + at + kObjectSizeAt);
    if (objectSize < kObjectHeadSize || objectSize > to - at) return false;
    if (!visit(at, static_cast<size_t>(objectSize))) return false;
    at += static_cast<size_t>(objectSize);
  }
  return true;
}

// The first object with `guid` among the objects in [from, to) of `data`,
// every object before it lying whole inside: true with where it stands and
// its size. What follows it is not looked at.
inline bool FindObject(const uint8_t* data, size_t from, size_t to, const Guid& guid, size_t* at, size_t* size) {
  bool found = false;
  ForEachObject(data, from, to, [&](size_t objectAt, size_t objectSize) {
    if (!Is(data + objectAt, guid)) return true;
    found = true;
    *at = objectAt;
    *size = objectSize;
    return false;
  });
  return found;
}

// The first child object with `guid` of the Header Object that begins the
// `size` bytes at `header` (its GUID is not looked at), every child before
// it lying whole inside the Header Object, and the Header Object inside the
// bytes: true with where the child stands and its size. Bytes shorter than
// the heads of a Header Object and a Data Object hold none.
inline bool FindHeaderChild(const uint8_t* header, size_t size, const Guid& guid, size_t* at, size_t* childSize) {
  if (size < kHeaderHeadSize + kDataHeadSize) return false;
  const uint64_t headerSize = Le64(header + kObjectSizeAt);
  if (headerSize > size) return false;
  return FindObject(header, kHeaderHeadSize, static_cast<size_t>(headerSize), guid, at, childSize);
}

}  // namespace asf
}  // namespace wmf
