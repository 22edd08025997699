#include <gtest/gtest.h>

#include <cstdint>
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

// A 100-byte packet of two payloads with word lengths: `first` (20 bytes of
// an object of `firstSize`) and `second` (37 bytes of a 37-byte object).
std::vector<uint8_t> TwoPayloads(uint8_t first, uint8_t second, uint32_t firstSize = 20) {
  std::vector<uint8_t> p = {0x01, 0x5D, 0xE8, 0x03, 0, 0, 40, 0, 0x82};
  const auto payload = [&](uint8_t streamByte, uint32_t objectSize, uint16_t length) {
    p.insert(p.end(), {streamByte, 1, 0, 0, 0, 0, 8});
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(objectSize >> (8 * i)));
    p.insert(p.end(), {0xE8, 0x03, 0, 0});
    p.push_back(static_cast<uint8_t>(length));
    p.push_back(static_cast<uint8_t>(length >> 8));
    p.resize(p.size() + length, 0x11);
  };
  payload(first, firstSize, 20);
  payload(second, 37, 37);
  return p;
}

uint32_t ObjectSizeAt(const std::vector<uint8_t>& p, size_t at) {
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}

TEST(AsfKeyFrame, TheVideoBeforeAKeyFrameIsHiddenInAReadersFirstPacket) {
  AsfLayout layout;
  layout.packetSize = kSize;
  layout.streams.set(1);
  layout.streams.set(2);
  layout.video.set(1);
  constexpr size_t kFirstSizeAt = 16;  // the first payload's object size
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
    size_t hidden;
    uint32_t firstSize;  // after hiding
  } cases[] = {
      {"a delta frame before the key frame", TwoPayloads(0x01, 0x81), 1, 21},
      {"grown past the key frame's size", TwoPayloads(0x01, 0x81, 36), 1, 38},
      {"audio before the key frame stays", TwoPayloads(0x02, 0x81), 0, 20},
      {"a key frame first", TwoPayloads(0x81, 0x01), 0, 20},
      {"no key frame", TwoPayloads(0x01, 0x01), 0, 20},
      {"a single key frame payload", Packet(0x81, 0), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(IsSoundAsfPacket(c.packet.data(), c.packet.size(), layout));
    std::vector<uint8_t> packet = c.packet;
    EXPECT_EQ(HideVideoBeforeKeyFrame(packet.data(), packet.size(), layout), c.hidden);
    // Only the hidden object's size changed; the packet stays sound.
    EXPECT_TRUE(IsSoundAsfPacket(packet.data(), packet.size(), layout));
    EXPECT_EQ(StartsAsfKeyFrame(packet.data(), packet.size(), layout),
              StartsAsfKeyFrame(c.packet.data(), c.packet.size(), layout));
    size_t changed = 0;
    for (size_t i = 0; i < packet.size(); ++i) changed += packet[i] != c.packet[i];
    EXPECT_LE(changed, c.hidden);
    if (c.firstSize != 0) {
      EXPECT_EQ(ObjectSizeAt(packet, kFirstSizeAt), c.firstSize);
    }
  }
  std::vector<uint8_t> noise(kSize, 0xFF);
  EXPECT_EQ(HideVideoBeforeKeyFrame(noise.data(), noise.size(), layout), 0u);
  EXPECT_EQ(noise, std::vector<uint8_t>(kSize, 0xFF));
}

}  // namespace
}  // namespace wmf
