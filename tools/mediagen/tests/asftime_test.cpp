#include "tools/mediagen/asftime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/wmf/asflayout.h"
#include "tools/mediagen/asfsplit.h"
#include "tools/mediagen/mediagen.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put(Bytes& b, uint32_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Get(const Bytes& b, size_t at, size_t width) {
  uint32_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
  return v;
}

struct PayloadSpec {
  bool compressed;
  uint32_t time;
  uint32_t length;
};

struct TimeAt {
  size_t at;
  size_t width;
};

// A data packet of `size` bytes as the ASF muxer lays it out: two bytes of
// error correction, a byte of padding length, one-byte media object numbers
// and replicated data lengths, offsets of `offsetWidth` bytes (1 or 4), one
// payload or several with word lengths, padding to the end. `times` gets
// where each time field stands, the send time first.
Bytes MakePacket(size_t size, uint32_t sendTime, const std::vector<PayloadSpec>& payloads, size_t offsetWidth,
                 std::vector<TimeAt>* times) {
  const bool multiple = payloads.size() > 1;
  Bytes b = {0x82, 0x00, 0x00};
  b.push_back(static_cast<uint8_t>((multiple ? 0x01 : 0x00) | 0x08));
  const uint8_t offsetType = offsetWidth == 4 ? 3 : 1;
  b.push_back(static_cast<uint8_t>(0x40 | 0x10 | offsetType << 2 | 0x01));
  const size_t paddingAt = b.size();
  b.push_back(0);
  times->push_back({b.size(), 4});
  Put(b, sendTime, 4);
  Put(b, 40, 2);  // duration
  if (multiple) b.push_back(static_cast<uint8_t>(payloads.size() | 0x80));
  uint8_t object = 7;
  for (const PayloadSpec& p : payloads) {
    b.push_back(0x81);
    b.push_back(object++);
    if (p.compressed) {
      times->push_back({b.size(), offsetWidth});
      Put(b, p.time, offsetWidth);
      b.push_back(1);
      b.push_back(40);  // time delta
    } else {
      Put(b, 0, offsetWidth);
      b.push_back(8);
      Put(b, p.length, 4);
      times->push_back({b.size(), 4});
      Put(b, p.time, 4);
    }
    if (multiple) Put(b, p.length, 2);
    if (p.compressed) {
      // Sub-payloads: a length byte and its data.
      b.push_back(static_cast<uint8_t>(p.length - 1));
      b.insert(b.end(), p.length - 1, 0xCD);
    } else {
      b.insert(b.end(), p.length, 0xAB);
    }
  }
  if (b.size() > size) return {};
  b[paddingAt] = static_cast<uint8_t>(size - b.size());
  b.resize(size, 0);
  return b;
}

TEST(AsfTime, MovesEveryTimeAndNothingElse) {
  struct Case {
    const char* name;
    std::vector<PayloadSpec> payloads;
    size_t offsetWidth;
    uint32_t delta;
  };
  const Case cases[] = {
      {"one media object", {{false, 3100, 120}}, 4, 20000},
      {"three payloads, one compressed", {{false, 3100, 60}, {true, 3140, 30}, {false, 3180, 40}}, 4, 20000},
      {"compressed in a byte wide offset, still fitting", {{false, 100, 20}, {true, 50, 10}}, 1, 200},
      {"the 32-bit clock wraps", {{false, 0xFFFFFF00u, 50}}, 4, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TimeAt> times;
    const uint32_t send = c.payloads.front().time;
    const Bytes before = MakePacket(200, send, c.payloads, c.offsetWidth, &times);
    ASSERT_EQ(before.size(), 200u);
    Bytes after = before;
    ASSERT_TRUE(mediagen::ShiftAsfPacketTimes(after.data(), after.size(), c.delta));
    ASSERT_EQ(after.size(), before.size());
    std::vector<bool> moved(before.size(), false);
    for (const TimeAt& t : times) {
      const uint32_t mask = t.width == 4 ? 0xFFFFFFFFu : (1u << (8 * t.width)) - 1;
      EXPECT_EQ(Get(after, t.at, t.width), (Get(before, t.at, t.width) + c.delta) & mask) << "at " << t.at;
      for (size_t i = 0; i < t.width; ++i) moved[t.at + i] = true;
    }
    for (size_t i = 0; i < before.size(); ++i) {
      if (moved[i]) continue;
      EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
}

TEST(AsfTime, RefusesWhatDoesNotParseAndLeavesItAlone) {
  std::vector<TimeAt> times;
  const Bytes good = MakePacket(200, 3100, {{false, 3100, 60}, {true, 3140, 30}, {false, 3180, 40}}, 4, &times);
  ASSERT_EQ(good.size(), 200u);
  // Byte changes that break the packet's structure.
  struct Change {
    const char* name;
    size_t at;
    uint8_t value;
  };
  const Change changes[] = {
      {"error correction with a length type", 0, 0xA2},
      {"error correction flag twice", 3, 0x89},
      {"stream numbers not one byte", 4, 0x9D},
      {"padding longer than the packet", 5, 0xFF},
      {"no payloads", 12, 0x80},
      {"payload count past the data", 12, 0x84},
      {"first payload's length past the end", 29, 0xF0},
      {"replicated data of three bytes", 19, 3},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.at] = c.value;
    const Bytes kept = bad;
    EXPECT_FALSE(mediagen::ShiftAsfPacketTimes(bad.data(), bad.size(), 20000));
    EXPECT_EQ(bad, kept);
  }
  // Cut short, or one byte longer than the packet describes.
  Bytes cut(good.begin(), good.end() - 1);
  EXPECT_FALSE(mediagen::ShiftAsfPacketTimes(cut.data(), cut.size(), 20000));
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_FALSE(mediagen::ShiftAsfPacketTimes(longer.data(), longer.size(), 20000));
  EXPECT_FALSE(mediagen::ShiftAsfPacketTimes(nullptr, 0, 1));
  Bytes empty;
  EXPECT_FALSE(mediagen::ShiftAsfPacketTimes(empty.data(), 0, 1));
  // A compressed payload's time that would not fit its one-byte field.
  times.clear();
  Bytes narrow = MakePacket(120, 100, {{false, 100, 20}, {true, 200, 10}}, 1, &times);
  const Bytes kept = narrow;
  EXPECT_FALSE(mediagen::ShiftAsfPacketTimes(narrow.data(), narrow.size(), 100));
  EXPECT_EQ(narrow, kept);
}

// The Data Object's head closes the header payload: its size (at 16) and
// packet count (at 40) made to say `count` packets.
void SetDataObjectCount(Bytes& header, uint64_t count, uint32_t packetSize) {
  const size_t head = header.size() - wmf::kAsfDataHeadSize;
  const uint64_t size = wmf::kAsfDataHeadSize + count * packetSize;
  for (size_t i = 0; i < 8; ++i) {
    header[head + 16 + i] = static_cast<uint8_t>(size >> (8 * i));
    header[head + 40 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
}

// A generated clip played twice in one file, the second time with its
// packets moved by the clip's length: every packet still reads as one, and
// the second loop's samples come at the first loop's times plus the length.
TEST(AsfTime, SecondLoopOfARealClipReadsAfterTheFirst) {
  mediagen::TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  mediagen::MediaSpec spec;
  spec.seconds = 2.0;
  const std::string clip = mediagen::GenerateAsf(dir.Path(), spec);
  if (clip.empty()) GTEST_SKIP() << "ffmpeg cannot make the clip";
  mediagen::AsfParts parts;
  ASSERT_TRUE(mediagen::SplitAsf(mediagen::ReadFileBytes(clip), &parts));
  wmf::AsfLayout layout;
  ASSERT_TRUE(wmf::ReadAsfLayout(parts.header.data(), parts.header.size(), &layout));
  constexpr uint32_t kClipMs = 2000;

  Bytes twice = parts.header;
  SetDataObjectCount(twice, parts.packages.size() * 2, layout.packetSize);
  for (const Bytes& p : parts.packages) twice.insert(twice.end(), p.begin(), p.end());
  for (const Bytes& p : parts.packages) {
    Bytes moved = p;
    ASSERT_TRUE(mediagen::ShiftAsfPacketTimes(moved.data(), moved.size(), kClipMs));
    ASSERT_EQ(moved.size(), p.size());
    EXPECT_TRUE(wmf::IsSoundAsfPacket(moved.data(), moved.size(), layout));
    twice.insert(twice.end(), moved.begin(), moved.end());
  }
  const std::string path = dir.Path() + "/twice.asf";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(twice.data()), static_cast<std::streamsize>(twice.size()));
  }
  const std::vector<mediagen::ProbePacket> once = mediagen::ProbePackets(clip);
  const std::vector<mediagen::ProbePacket> both = mediagen::ProbePackets(path);
  ASSERT_FALSE(once.empty());
  ASSERT_EQ(both.size(), once.size() * 2);
  for (int stream = 0; stream < 2; ++stream) {
    SCOPED_TRACE(stream);
    std::vector<const mediagen::ProbePacket*> first, all;
    for (const auto& p : once) {
      if (p.streamIndex == stream) first.push_back(&p);
    }
    for (const auto& p : both) {
      if (p.streamIndex == stream) all.push_back(&p);
    }
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(all.size(), first.size() * 2);
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(all[i]->ptsMs, first[i]->ptsMs);
      EXPECT_EQ(all[first.size() + i]->ptsMs, first[i]->ptsMs + kClipMs);
      EXPECT_EQ(all[first.size() + i]->size, first[i]->size);
    }
    for (size_t i = 1; i < all.size(); ++i) EXPECT_GT(all[i]->ptsMs, all[i - 1]->ptsMs) << "sample " << i;
  }
}

}  // namespace
