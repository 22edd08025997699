/*
 * Checks the ASF packet walk, the search for a header's child object and the layout reader against
 * bytes built by hand. Both packet tests start from TwoPayloadPacket and refer to its fields by
 * fixed byte positions, so a change to that packet must be carried into both. The object tests put
 * their headers together with the builders of asfbytes.h. The refusal tables mostly change a good
 * input in one place, so that a failing row points at one rule.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/wmf/asflayout.h"
#include "platform/wmf/asfobjects.h"
#include "platform/wmf/asfpacket.h"
#include "platform/wmf/tests/asfbytes.h"

namespace wmftest {
namespace {

namespace asf = wmf::asf;

// 64 bytes: error correction data (2 bytes), a sequence and a padding byte,
// two payloads with word lengths: stream 1 (key frame), a whole 10-byte
// media object with 8 bytes of replicated data; stream 2, compressed (one
// 5-byte sub-payload) at time 500; 7 bytes of padding.
std::vector<uint8_t> TwoPayloadPacket() {
  // 0x0B announces multiple payloads and byte-wide sequence and padding fields; 0x5D a dword
  // offset beside a byte-wide stream number, object number and replicated length; the last 0x82
  // two payloads with word lengths. The send time is 0x2710 = 10000.
  std::vector<uint8_t> p = {0x82, 0, 0, 0x0B, 0x5D, 0x07, 7, 0x10, 0x27, 0, 0, 0, 0, 0x82};
  const std::vector<uint8_t> first = {0x81, 1, 0, 0, 0, 0, 8, 10, 0, 0, 0, 0x64, 0, 0, 0, 10, 0};
  p.insert(p.end(), first.begin(), first.end());
  p.resize(p.size() + 10, 0xAA);
  // A replicated length of 1 marks a compressed payload: the dword is then its time, 0x01F4 = 500,
  // the 40 a time delta, and the length 6 covers the size byte 5 and the five bytes behind it.
  const std::vector<uint8_t> second = {0x02, 2, 0xF4, 0x01, 0, 0, 1, 40, 6, 0, 5};
  p.insert(p.end(), second.begin(), second.end());
  p.resize(p.size() + 5, 0xBB);
  // The second payload ends at 57, so the zeros up to 64 are the 7 bytes of padding declared at
  // offset 6.
  p.resize(64, 0);
  return p;
}

TEST(AsfPacket, AWalkFindsEveryFieldOfTheHeadAndOfEachPayload) {
  const std::vector<uint8_t> packet = TwoPayloadPacket();
  asf::PacketHead head;
  std::vector<asf::Payload> seen;
  ASSERT_TRUE(asf::ForEachPayload(packet.data(), packet.size(), &head, [&](const asf::Payload& p) {
    seen.push_back(p);
    return true;
  }));
  EXPECT_EQ(head.flagsAt, 3u);
  EXPECT_EQ(head.flags, 0x0B);
  EXPECT_EQ(head.properties, 0x5D);
  EXPECT_EQ(head.sequenceAt, 5u);
  EXPECT_EQ(head.sendTimeAt, 7u);
  EXPECT_EQ(head.payloadFlags, 0x82);
  ASSERT_EQ(seen.size(), 2u);
  // The first payload starts behind the 14-byte head; its 17 bytes of fields put the data at 31,
  // and 31 + 10 = 41 is where the second starts. That one has 10 bytes of fields, so its data
  // stands at 51 and ends at 57.
  const struct {
    size_t streamAt;
    uint8_t streamByte;
    size_t offsetAt;
    uint32_t offset;
    uint32_t replicated;
    size_t replicatedAt;
    size_t dataAt;
    uint32_t length;
  } want[] = {{14, 0x81, 16, 0, 8, 21, 31, 10}, {41, 0x02, 43, 500, 1, 48, 51, 6}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].streamAt, want[i].streamAt);
    EXPECT_EQ(seen[i].streamByte, want[i].streamByte);
    EXPECT_EQ(seen[i].offsetAt, want[i].offsetAt);
    EXPECT_EQ(seen[i].offsetWidth, 4u);
    EXPECT_EQ(seen[i].offset, want[i].offset);
    EXPECT_EQ(seen[i].replicated, want[i].replicated);
    EXPECT_EQ(seen[i].replicatedAt, want[i].replicatedAt);
    EXPECT_EQ(seen[i].dataAt, want[i].dataAt);
    EXPECT_EQ(seen[i].length, want[i].length);
    EXPECT_EQ(seen[i].end, want[i].dataAt + want[i].length);
  }
}

// This packet carries no length field, so its size less the padding must meet the end of the
// payloads: a byte short leaves 63 - 7 = 56 against 57, a byte over 58. The edited offsets 6, 13
// and 49 are the padding length, the payload flags and the second payload's length.
TEST(AsfPacket, AWalkRefusesAPacketItsFieldsDoNotFillExactly) {
  const std::vector<uint8_t> good = TwoPayloadPacket();
  const auto with = [&good](std::function<void(std::vector<uint8_t>&)> edit) {
    std::vector<uint8_t> p = good;
    edit(p);
    return p;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
  } cases[] = {
      {"a byte short", with([](std::vector<uint8_t>& p) { p.pop_back(); })},
      {"a byte over", with([](std::vector<uint8_t>& p) { p.push_back(0); })},
      {"error correction data with a length type", with([](std::vector<uint8_t>& p) { p[0] = 0xA2; })},
      {"stream numbers two bytes wide", with([](std::vector<uint8_t>& p) { p[4] = 0x9D; })},
      {"padding past the packet", with([](std::vector<uint8_t>& p) { p[6] = 200; })},
      {"a payload more than there are", with([](std::vector<uint8_t>& p) { p[13] = 0x83; })},
      {"no payload", with([](std::vector<uint8_t>& p) { p[13] = 0x80; })},
      {"an empty payload", with([](std::vector<uint8_t>& p) { p[49] = 0; })},
      {"a payload past the end", with([](std::vector<uint8_t>& p) { p[49] = 40; })},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(asf::ForEachPayload(c.packet.data(), c.packet.size(), nullptr, [](const asf::Payload&) {
      return true;
    }));
  }
  // The visitor's refusal ends the walk there.
  size_t visits = 0;
  EXPECT_FALSE(asf::ForEachPayload(good.data(), good.size(), nullptr, [&visits](const asf::Payload&) {
    return ++visits < 1;
  }));
  EXPECT_EQ(visits, 1u);
  EXPECT_FALSE(asf::ParsePacket(nullptr, 64, nullptr, [](const asf::Payload&, void*) { return true; }, nullptr));
}

// An object counts only if whole objects lead up to it, so a bad size hides what stands behind it,
// not what stands before. In fileFirst the stream object at 30 + 104 = 134 is broken and the file
// object is still found. A size of ~0 merely added to 30 would wrap to 29 and look in range.
TEST(AsfObjects, AHeaderChildIsFoundOnlyBehindWholeObjects) {
  const AsfBytes streamFirst = AsfHeaderPayload({AsfStreamPropertiesObject(1), AsfFilePropertiesObject(100)});
  const AsfBytes fileFirst = AsfHeaderPayload({AsfFilePropertiesObject(100), AsfStreamPropertiesObject(1)});
  const size_t behindStream = asf::kHeaderHeadSize + asf::kStreamPropertiesSize;
  const auto with = [](AsfBytes h, std::function<void(AsfBytes&)> edit) {
    edit(h);
    return h;
  };
  // The size field of the first child, which follows its 16-byte GUID.
  const size_t firstSize = asf::kHeaderHeadSize + asf::kObjectSizeAt;
  const struct {
    const char* name;
    AsfBytes header;
    bool found;
    size_t at;
  } cases[] = {
      {"behind a stream", streamFirst, true, behindStream},
      {"first", fileFirst, true, asf::kHeaderHeadSize},
      {"first, a broken object behind it",
       with(fileFirst, [](AsfBytes& h) { asf::PutLe64(h.data() + 134 + asf::kObjectSizeAt, 0); }), true,
       asf::kHeaderHeadSize},
      {"behind an object of size 0", with(streamFirst, [&](AsfBytes& h) { asf::PutLe64(h.data() + firstSize, 0); }),
       false, 0},
      {"behind an object past the header",
       with(streamFirst, [&](AsfBytes& h) { asf::PutLe64(h.data() + firstSize, 1ull << 40); }), false, 0},
      {"behind an object whose size wraps",
       with(streamFirst, [&](AsfBytes& h) { asf::PutLe64(h.data() + firstSize, ~0ull); }), false, 0},
      {"in a header larger than the bytes",
       with(streamFirst, [](AsfBytes& h) { asf::PutLe64(h.data() + asf::kObjectSizeAt, h.size() + 1); }), false, 0},
      {"renamed", with(streamFirst, [&](AsfBytes& h) { h[behindStream] ^= 0xFF; }), false, 0},
      {"in bytes shorter than the heads", AsfBytes(streamFirst.begin(), streamFirst.begin() + 79), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t at = 0;
    size_t size = 0;
    EXPECT_EQ(asf::FindHeaderChild(c.header.data(), c.header.size(), asf::kFilePropertiesObject, &at, &size),
              c.found);
    // What a miss leaves in at and size is not pinned.
    if (c.found) {
      EXPECT_EQ(at, c.at);
      EXPECT_EQ(size, asf::kFilePropertiesSize);
    }
  }
}

TEST(AsfObjects, ABuiltHeaderReadsAsTheLayoutItWasBuiltWith) {
  const AsfBytes header = AsfHeaderPayload({AsfFilePropertiesObject(300), AsfStreamPropertiesObject(3)});
  wmf::AsfLayout layout;
  ASSERT_TRUE(wmf::ReadAsfLayout(header.data(), header.size(), &layout));
  EXPECT_EQ(layout.packetSize, 300u);
  EXPECT_EQ(layout.streams.count(), 1u);
  EXPECT_TRUE(layout.streams.test(3));
  // One byte less cuts the data head short, so the whole payload is refused.
  EXPECT_FALSE(wmf::ReadAsfLayout(header.data(), header.size() - 1, &layout));
  // Renaming keeps the length, so header.size() fits the renamed copy as well.
  EXPECT_FALSE(wmf::ReadAsfLayout(AsfWithoutStreams(header).data(), header.size(), &layout));
}

}  // namespace
}  // namespace wmftest
