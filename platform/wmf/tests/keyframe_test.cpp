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
      {"cut short", std::vector<uint8_t>(Packet(0x81, 0).begin(), Packet(0x81, 0).begin() + 60), false, false},
      {"noise", std::vector<uint8_t>(kSize, 0xFF), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StartsAsfKeyFrame(c.packet.data(), c.packet.size(), layout), c.key);
    EXPECT_EQ(StartsAsfKeyFrame(c.packet.data(), c.packet.size(), audioOnly), c.keyWithoutVideo);
  }
  EXPECT_FALSE(StartsAsfKeyFrame(nullptr, kSize, layout));
}

}  // namespace
}  // namespace wmf
