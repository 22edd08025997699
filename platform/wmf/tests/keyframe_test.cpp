#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wmf/asflayout.h"

namespace wmf {
namespace {

constexpr size_t kSize = 100;

// A 100-byte packet of one payload: `streamByte` (stream number, key-frame
// bit), at `offset` into a media object of 77 + offset bytes.
std::vector<uint8_t> Packet(uint8_t streamByte, uint32_t offset, uint8_t replicated = 8) {
  std::vector<uint8_t> p = {0x00, 0x5D, 0xE8, 0x03, 0, 0, 40, 0, streamByte, 1};
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(offset >> (8 * i)));
  p.push_back(replicated);
  const uint32_t objectSize = static_cast<uint32_t>(kSize - p.size() - replicated) + offset;
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(objectSize >> (8 * i)));
  for (int i = 4; i < replicated; ++i) p.push_back(0);
  p.resize(kSize, 0);
  return p;
}

// A compressed payload (replicated length 1): sub-payloads of whole objects.
std::vector<uint8_t> Compressed(uint8_t streamByte) {
  std::vector<uint8_t> p = {0x00, 0x5D, 0xE8, 0x03, 0, 0, 40, 0, streamByte, 1, 0, 0, 0, 0, 1, 10};
  while (p.size() < kSize) {
    const size_t n = std::min<size_t>(40, kSize - p.size() - 1);
    p.push_back(static_cast<uint8_t>(n));
    p.resize(p.size() + n, 0);
  }
  return p;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> packet, size_t size) {
  packet.resize(size);
  return packet;
}

TEST(AsfKeyFrame, APacketStartsAKeyFrameWhereAVideoPayloadBeginsOne) {
  AsfLayout layout;
  layout.packetSize = kSize;
  layout.streams.set(1);
  layout.streams.set(2);
  layout.video.set(1);
  AsfLayout audioOnly = layout;
  audioOnly.video.reset();
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
    bool key;
    bool keyWithoutVideo;
  } cases[] = {
      {"video key frame at its start", Packet(0x81, 0), true, true},
      {"video key frame's later part", Packet(0x81, 5), false, true},
      {"video frame that is not a key frame", Packet(0x01, 0), false, true},
      {"audio marked key", Packet(0x82, 0), false, true},
      {"compressed video key frames", Compressed(0x81), true, true},
      {"compressed video delta frames", Compressed(0x01), false, true},
      {"undeclared stream", Packet(0x83, 0), false, false},
      {"cut short", Cut(Packet(0x81, 0), 60), false, false},
      {"noise", std::vector<uint8_t>(kSize, 0xFF), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StartsAsfKeyFrame(c.packet.data(), c.packet.size(), layout), c.key);
    EXPECT_EQ(StartsAsfKeyFrame(c.packet.data(), c.packet.size(), audioOnly), c.keyWithoutVideo);
  }
  EXPECT_FALSE(StartsAsfKeyFrame(nullptr, kSize, layout));
}

// One payload of a packet built below: word lengths, a one-byte media
// object number, a dword offset; the replicated data of a media object (its
// size and time) or, compressed, one byte of time delta and sub-payloads.
struct Payload {
  uint8_t streamByte;
  uint16_t length;
  bool compressed = false;
  uint32_t objectSize = 0;  // 0: the payload is the whole object
  uint32_t offset = 0;      // into the object
  uint8_t fill = 0x11;  // its bytes, and its media object number
};

constexpr uint8_t kKeyVideo = 0x81, kDeltaVideo = 0x01, kAudio = 0x02;

// A packet of `size` bytes holding `payloads` (multiple payloads flag set):
// with or without two bytes of error correction data, a packet length field
// of type `lengthType` holding `length` (0: the packet's size), and a
// padding field of type `paddingType` (-1: the least that holds what is
// left, none when nothing is).
std::vector<uint8_t> Built(const std::vector<Payload>& payloads, bool errorCorrection, int paddingType,
                           size_t size = kSize, unsigned lengthType = 0, uint32_t length = 0) {
  const auto bytes = [](unsigned type) -> size_t { return type == 3 ? 4 : type; };
  size_t payloadBytes = 0;
  for (const Payload& p : payloads) payloadBytes += (p.compressed ? 10 : 17) + p.length;
  const size_t fixed = (errorCorrection ? 3 : 0) + 2 + bytes(lengthType) + 6 + 1;
  const size_t used = length != 0 ? length : size;
  const size_t rest = used - fixed - payloadBytes;
  if (paddingType < 0) paddingType = rest == 0 ? 0 : rest - 1 <= 0xFF ? 1 : rest - 2 <= 0xFFFF ? 2 : 3;
  const size_t padding = rest - bytes(static_cast<unsigned>(paddingType));
  std::vector<uint8_t> p;
  const auto put = [&](uint64_t value, size_t n) {
    for (size_t b = 0; b < n; ++b) p.push_back(static_cast<uint8_t>(value >> (8 * b)));
  };
  if (errorCorrection) p.insert(p.end(), {0x82, 0, 0});
  p.push_back(static_cast<uint8_t>(0x01 | paddingType << 3 | lengthType << 5));
  p.push_back(0x5D);
  put(used, bytes(lengthType));
  put(padding, bytes(static_cast<unsigned>(paddingType)));
  p.insert(p.end(), {0xE8, 0x03, 0, 0, 40, 0});
  p.push_back(static_cast<uint8_t>(0x80 | payloads.size()));
  for (const Payload& payload : payloads) {
    p.push_back(payload.streamByte);
    p.push_back(payload.fill);
    if (payload.compressed) {
      put(0, 4);
      p.insert(p.end(), {1, 10});
      put(payload.length, 2);
      // Sub-payloads of at most 9 bytes each.
      for (size_t left = payload.length; left > 0;) {
        const size_t n = std::min<size_t>(9, left - 1);
        p.push_back(static_cast<uint8_t>(n));
        p.insert(p.end(), n, payload.fill);
        left -= n + 1;
      }
    } else {
      const uint32_t objectSize = payload.objectSize != 0 ? payload.objectSize : payload.length;
      put(payload.offset, 4);
      p.push_back(8);
      put(objectSize, 4);
      put(1000, 4);
      put(payload.length, 2);
      p.insert(p.end(), payload.length, payload.fill);
    }
  }
  p.resize(size, 0);
  return p;
}

TEST(AsfKeyFrame, AReadersFirstPacketIsRebuiltWithoutTheVideoBeforeItsKeyFrame) {
  AsfLayout layout;
  layout.packetSize = kSize;
  layout.streams.set(1);
  layout.streams.set(2);
  layout.video.set(1);
  // A delta frame's tail, a key frame's head, a whole audio object, whole
  // delta frames in one compressed payload.
  const Payload delta{kDeltaVideo, 15, false, 60, 45, 0x21};
  const Payload key{kKeyVideo, 25, false, 90, 0, 0x22};
  const Payload audio{kAudio, 6, false, 0, 0, 0x23};
  const Payload compressedDelta{kDeltaVideo, 15, true, 0, 0, 0x24};
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
    size_t removed;
    std::vector<uint8_t> rebuilt;  // empty: unchanged
  } cases[] = {
      {"a delta frame's tail before the key frame", Built({delta, key}, true, 1), 1, Built({key}, true, -1)},
      {"a compressed delta payload before the key frame", Built({compressedDelta, key}, true, 1), 1,
       Built({key}, true, -1)},
      {"audio first, then a delta frame", Built({audio, delta, key}, true, 1, 200), 1,
       Built({audio, key}, true, -1, 200)},
      {"video around audio, and a delta frame after the key frame",
       Built({delta, audio, delta, key, delta}, false, 1, 200), 2, Built({audio, key, delta}, false, -1, 200)},
      // Exactly filled, no padding field: one comes in.
      {"no padding before", Built({Payload{kDeltaVideo, 23}, Payload{kKeyVideo, 34, false, 0, 0, 0x31}}, false, 0), 1,
       Built({Payload{kKeyVideo, 34, false, 0, 0, 0x31}}, false, -1)},
      // Past 256 bytes of padding the field takes a word.
      {"padding past a byte", Built({Payload{kDeltaVideo, 250}, key}, true, 1, 400), 1,
       Built({key}, true, -1, 400)},
      // A packet length short of the packet: the rest becomes declared
      // padding and the length the whole packet.
      {"a packet length short of the packet", Built({delta, key}, true, 1, kSize, 2, 90), 1,
       Built({key}, true, -1, kSize, 2)},
      // A byte cannot hold the packet's size: the field goes.
      {"a packet length field too small for the packet", Built({delta, key}, true, 1, 300, 1, 250), 1,
       Built({key}, true, -1, 300)},
      {"audio before the key frame stays", Built({audio, key}, true, 1), 0, {}},
      {"a key frame first", Built({key, delta}, true, 1), 0, {}},
      {"no key frame", Built({delta, delta}, true, 1), 0, {}},
      {"a single key frame payload", Packet(kKeyVideo, 0), 0, {}},
      {"a single delta payload", Packet(kDeltaVideo, 0), 0, {}},
      {"noise", std::vector<uint8_t>(kSize, 0xFF), 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsfLayout sized = layout;
    sized.packetSize = static_cast<uint32_t>(c.packet.size());
    if (c.name != std::string("noise")) {
      ASSERT_TRUE(IsSoundAsfPacket(c.packet.data(), c.packet.size(), sized));
    }
    std::vector<uint8_t> packet = c.packet;
    EXPECT_EQ(DropVideoBeforeKeyFrame(packet.data(), packet.size(), sized), c.removed);
    const std::vector<uint8_t>& expected = c.rebuilt.empty() ? c.packet : c.rebuilt;
    EXPECT_EQ(packet, expected);
    if (c.removed == 0) continue;
    // What every reader reads alike: a sound packet of the same size, a key
    // frame first among its video, nothing left to remove.
    EXPECT_TRUE(IsSoundAsfPacket(packet.data(), packet.size(), sized));
    EXPECT_TRUE(StartsAsfKeyFrame(packet.data(), packet.size(), sized));
    EXPECT_EQ(DropVideoBeforeKeyFrame(packet.data(), packet.size(), sized), 0u);
  }
}

}  // namespace
}  // namespace wmf
