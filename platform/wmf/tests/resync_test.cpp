// A stream that lost packets or holds noise in place of some: the reader
// drops what is not a well-formed packet, never loses its place, and goes on
// with the samples of the packets after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/wmf/asflayout.h"
#include "platform/wmf/packetgate.h"
#include "platform/wmf/tests/readerhelpers.h"
#include "platform/wmf/tests/teststreams.h"
#include "platform/wmf/tests/testmedia.h"

namespace wmftest {
namespace {

constexpr int kPacketSize = 1600;

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

class ResyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MediaSpec spec;
    spec.seconds = 16.0;
    spec.packetSize = kPacketSize;
    const std::string path = GenerateAsf(dir_.Path(), spec);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not generate the test media";
    bytes_ = ReadFileBytes(path);
    uint64_t headerObject = 0;
    ASSERT_GT(bytes_.size(), 100u);
    std::memcpy(&headerObject, bytes_.data() + 16, 8);
    header_ = static_cast<size_t>(headerObject) + wmf::kAsfDataHeadSize;
    ASSERT_LT(header_, bytes_.size());
    packets_ = (bytes_.size() - header_) / kPacketSize;
    ASSERT_GE(packets_, 100u);
    ASSERT_TRUE(wmf::ReadAsfLayout(bytes_.data(), header_, &layout_));
    reference_ = Read(bytes_);
    ASSERT_GT(reference_.size(), 100u);
  }
  const uint8_t* Packet(size_t i) const { return bytes_.data() + header_ + i * kPacketSize; }
  std::vector<Sample> Read(std::vector<uint8_t> bytes, HRESULT* last = nullptr) {
    CComPtr<IWMSyncReader> reader = MakeReader();
    CComPtr<IStream> stream;
    stream.Attach(CMemoryStream::Create(std::move(bytes)));
    if (FAILED(reader->OpenStream(stream.Get()))) return {};
    return ReadAll(reader.Get(), 0, last);
  }
  // The reference's samples with times in [from, to) ms.
  std::vector<const Sample*> Between(QWORD fromMs, QWORD toMs) const {
    std::vector<const Sample*> found;
    for (const Sample& s : reference_) {
      if (s.time >= fromMs * 10000 && s.time < toMs * 10000) found.push_back(&s);
    }
    return found;
  }
  // Everything the gate hands on from `input` (arriving 1000 bytes at a
  // time, the input's end ending it), and how many packets it dropped.
  static std::vector<uint8_t> ThroughGate(const std::vector<uint8_t>& input, uint64_t* dropped) {
    size_t given = 0;
    wmf::CPacketGate gate([&](uint8_t* buffer, int size) {
      const size_t n = std::min({static_cast<size_t>(size), input.size() - given, size_t{1000}});
      std::memcpy(buffer, input.data() + given, n);
      given += n;
      return n == 0 ? -1 : static_cast<int>(n);
    });
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    for (size_t rounds = 0; rounds < 4 * input.size(); ++rounds) {
      const int got = gate.Read(buffer, sizeof buffer);
      if (got <= 0) break;
      out.insert(out.end(), buffer, buffer + got);
    }
    *dropped = gate.DroppedPackets();
    return out;
  }
  static bool Holds(const std::vector<Sample>& samples, const Sample& wanted) {
    for (const Sample& s : samples) {
      if (s.stream == wanted.stream && s.time == wanted.time && s.bytes == wanted.bytes) return true;
    }
    return false;
  }

  TempDir dir_;
  std::vector<uint8_t> bytes_;
  size_t header_ = 0;
  size_t packets_ = 0;
  std::vector<Sample> reference_;
  wmf::AsfLayout layout_;
};

TEST_F(ResyncTest, EveryPacketOfAWrittenFileIsSoundAndItsPacketSizeIsFound) {
  EXPECT_EQ(layout_.packetSize, static_cast<uint32_t>(kPacketSize));
  EXPECT_EQ(layout_.streams.count(), 2u);
  EXPECT_TRUE(layout_.streams.test(1));
  EXPECT_TRUE(layout_.streams.test(2));
  for (size_t i = 0; i < packets_; ++i) {
    EXPECT_TRUE(wmf::IsSoundAsfPacket(Packet(i), kPacketSize, layout_)) << "packet " << i;
  }
}

TEST_F(ResyncTest, MalformedPacketsAreToldFromMedia) {
  const std::vector<uint8_t> good(Packet(5), Packet(5) + kPacketSize);
  const struct {
    const char* name;
    size_t at;
    uint8_t value;
  } damages[] = {
      {"error correction length type", 0, 0xE2},
      {"stream number length type", 4, 0x1D},
      {"padding that leaves the payloads short", 5, 0xFF},
      {"payload count zero", 12, 0x80},
      {"payload count beyond the bytes", 12, 0xBF},
      {"stream number zero", 13, 0x00},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    std::vector<uint8_t> bad = good;
    bad[d.at] = d.value;
    EXPECT_FALSE(wmf::IsSoundAsfPacket(bad.data(), bad.size(), layout_));
  }
  // Noise of the packet size, whatever its seed.
  for (uint32_t seed = 1; seed <= 20000; ++seed) {
    const std::vector<uint8_t> noise = Noise(kPacketSize, seed);
    ASSERT_FALSE(wmf::IsSoundAsfPacket(noise.data(), noise.size(), layout_)) << "seed " << seed;
  }
  // A packet one byte short of its size.
  EXPECT_FALSE(wmf::IsSoundAsfPacket(good.data(), good.size() - 1, layout_));
  EXPECT_FALSE(wmf::IsSoundAsfPacket(nullptr, kPacketSize, layout_));
}

// A run of packets is noise (longer than the demuxer's own search for the
// next packet start) and a run is missing: the samples of the packets between
// and after are all read, and the reading ends at the end of the stream, not
// before.
TEST_F(ResyncTest, NoiseAndAGapCostOnlyTheirOwnSamples) {
  const size_t noiseFrom = 20;
  const size_t noiseLength = 24;
  const size_t gapFrom = 60;
  const size_t gapLength = 6;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("noise seed " + std::to_string(seed));
    std::vector<uint8_t> damaged(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(header_));
    for (size_t i = 0; i < packets_; ++i) {
      if (i >= gapFrom && i < gapFrom + gapLength) continue;
      if (i >= noiseFrom && i < noiseFrom + noiseLength) {
        const std::vector<uint8_t> noise = Noise(kPacketSize, seed * 1000 + static_cast<uint32_t>(i));
        damaged.insert(damaged.end(), noise.begin(), noise.end());
      } else {
        damaged.insert(damaged.end(), Packet(i), Packet(i) + kPacketSize);
      }
    }
    HRESULT last = S_OK;
    const std::vector<Sample> samples = Read(damaged, &last);
    EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
    // Nothing that is not one of the file's samples.
    size_t foreign = 0;
    for (const Sample& s : samples) foreign += Holds(reference_, s) ? 0 : 1;
    EXPECT_EQ(foreign, 0u);
    // Lost: at most the samples that had a part in the thirty packets.
    EXPECT_GE(samples.size() + 150, reference_.size());
    EXPECT_LT(samples.size(), reference_.size());
    // Between the noise and the gap (6-7 s), and the last two seconds.
    const QWORD endMs = reference_.back().time / 10000;
    for (const auto& span : {std::make_pair<QWORD, QWORD>(6000, 7000), std::make_pair(endMs - 2000, endMs + 1)}) {
      const std::vector<const Sample*> wanted = Between(span.first, span.second);
      ASSERT_FALSE(wanted.empty());
      size_t missing = 0;
      for (const Sample* s : wanted) missing += Holds(samples, *s) ? 0 : 1;
      EXPECT_EQ(missing, 0u) << "of " << wanted.size() << " samples in " << span.first << "-" << span.second
                             << " ms";
    }
  }
}

// The stream starts over (the channel's stream was restarted): a cut packet,
// then the header again and later packets. The reader takes the new start
// in its stride and reads on to the end.
TEST_F(ResyncTest, AStreamThatStartsOverMidwayIsReadOn) {
  std::vector<uint8_t> restarted(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(header_ + 20 * kPacketSize));
  restarted.insert(restarted.end(), Packet(20), Packet(20) + 700);
  restarted.insert(restarted.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(header_));
  for (size_t i = 40; i < packets_; ++i) restarted.insert(restarted.end(), Packet(i), Packet(i) + kPacketSize);
  HRESULT last = S_OK;
  const std::vector<Sample> samples = Read(restarted, &last);
  EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
  const QWORD endMs = reference_.back().time / 10000;
  const std::vector<const Sample*> wanted = Between(endMs - 4000, endMs + 1);
  ASSERT_FALSE(wanted.empty());
  size_t missing = 0;
  for (const Sample* s : wanted) missing += Holds(samples, *s) ? 0 : 1;
  EXPECT_EQ(missing, 0u) << "of the last " << wanted.size() << " samples";
}

// The gate hands the demuxer whole packets only, however the bytes arrive,
// and reports "nothing for now" only between two packets.
TEST_F(ResyncTest, TheGateHandsOnWholePacketsHoweverTheBytesArrive) {
  std::vector<uint8_t> input(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(header_ + 3 * kPacketSize));
  const std::vector<uint8_t> noise = Noise(kPacketSize, 11);
  input.insert(input.begin() + static_cast<std::ptrdiff_t>(header_ + kPacketSize), noise.begin(), noise.end());
  size_t arrived = 0, given = 0;
  bool dry = false;
  wmf::CPacketGate gate([&](uint8_t* buffer, int size) {
    // Bytes arrive 1000 at a time; the source is dry after each batch.
    if (dry || given == arrived) {
      dry = false;
      return 0;
    }
    const size_t n = std::min<size_t>({static_cast<size_t>(size), arrived - given, 7});
    std::memcpy(buffer, input.data() + given, n);
    given += n;
    if (given == arrived) dry = true;
    return static_cast<int>(n);
  });
  std::vector<uint8_t> out;
  std::vector<size_t> pauses;
  while (arrived < input.size()) {
    arrived = std::min(arrived + 1000, input.size());
    uint8_t buffer[4096];
    for (int rounds = 0; rounds < 1000; ++rounds) {
      const int got = gate.Read(buffer, sizeof buffer);
      if (got == 0) break;
      ASSERT_GT(got, 0);
      out.insert(out.end(), buffer, buffer + got);
    }
    pauses.push_back(out.size());
  }
  std::vector<uint8_t> expected(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(header_ + 3 * kPacketSize));
  EXPECT_EQ(out, expected);
  EXPECT_EQ(gate.PacketSize(), static_cast<uint32_t>(kPacketSize));
  EXPECT_EQ(gate.DroppedPackets(), 1u);
  for (size_t at : pauses) {
    EXPECT_TRUE(at == 0 || (at >= header_ && (at - header_) % kPacketSize == 0)) << at;
  }
}

// A packet that holds the Header Object's GUID but is no restart of the
// stream (forged, or damaged) costs that packet only: the gate reads on from
// the packet boundary after it. A real restart is still taken.
TEST_F(ResyncTest, AFalseHeaderInAPacketCostsThatPacketOnly) {
  // Packet `at` of the stream with `bytes` written over it from `offset`.
  const auto overwritten = [&](size_t at, size_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> packet = Noise(kPacketSize, static_cast<uint32_t>(at));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kPacketSize - offset)),
              packet.begin() + static_cast<std::ptrdiff_t>(offset));
    return packet;
  };
  // The GUID followed by a 64-bit size and the rest of a Header Object head.
  const auto guidWithSize = [&](uint64_t size) {
    std::vector<uint8_t> head(bytes_.begin(), bytes_.begin() + 30);
    for (int i = 0; i < 8; ++i) head[16 + i] = static_cast<uint8_t>(size >> (8 * i));
    return head;
  };
  const std::vector<uint8_t> realHeader(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(header_));
  struct Case {
    const char* name;
    size_t at;       // the packet replaced
    std::vector<uint8_t> packet;
  };
  const size_t near = 30;
  const size_t last = packets_ - 4;
  const Case cases[] = {
      {"GUID with a size below its head", near, overwritten(near, 100, guidWithSize(7))},
      {"GUID with a size past every limit", near, overwritten(near, 100, guidWithSize(uint64_t{1} << 40))},
      {"GUID with a size past the restart limit", near, overwritten(near, 100, guidWithSize(1 << 20))},
      {"GUID with a size past the stream", last, overwritten(last, 100, guidWithSize(60000))},
      {"GUID at the packet's start", near, overwritten(near, 0, guidWithSize(3000))},
      {"GUID cut at the packet's end", near, overwritten(near, kPacketSize - 5, guidWithSize(3000))},
      {"GUID and a truncated header", near, overwritten(near, 900, realHeader)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> input = realHeader;
    std::vector<uint8_t> expected = realHeader;
    for (size_t i = 0; i < packets_; ++i) {
      if (i == c.at) {
        input.insert(input.end(), c.packet.begin(), c.packet.end());
        continue;
      }
      input.insert(input.end(), Packet(i), Packet(i) + kPacketSize);
      expected.insert(expected.end(), Packet(i), Packet(i) + kPacketSize);
    }
    uint64_t dropped = 0;
    EXPECT_EQ(ThroughGate(input, &dropped), expected);
    EXPECT_EQ(dropped, 1u);
  }

  // A real restart after a cut packet: the header is taken, not handed on,
  // and the packets after it follow.
  std::vector<uint8_t> input = realHeader;
  std::vector<uint8_t> expected = realHeader;
  for (size_t i = 0; i < near; ++i) {
    input.insert(input.end(), Packet(i), Packet(i) + kPacketSize);
    expected.insert(expected.end(), Packet(i), Packet(i) + kPacketSize);
  }
  input.insert(input.end(), Packet(near), Packet(near) + 700);
  input.insert(input.end(), realHeader.begin(), realHeader.end());
  for (size_t i = 0; i < packets_; ++i) {
    input.insert(input.end(), Packet(i), Packet(i) + kPacketSize);
    expected.insert(expected.end(), Packet(i), Packet(i) + kPacketSize);
  }
  uint64_t dropped = 0;
  EXPECT_EQ(ThroughGate(input, &dropped), expected);
  EXPECT_EQ(dropped, 1u);
}

// The reader over a stream with one forged header in a packet: every
// sample of the other packets is read.
TEST_F(ResyncTest, AForgedHeaderDoesNotDerailTheReader) {
  std::vector<uint8_t> input(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(header_));
  std::vector<uint8_t> forged = Noise(kPacketSize, 5);
  std::copy(bytes_.begin(), bytes_.begin() + 16, forged.begin() + 200);
  for (size_t i = 0; i < packets_; ++i) {
    if (i == 20) input.insert(input.end(), forged.begin(), forged.end());
    else input.insert(input.end(), Packet(i), Packet(i) + kPacketSize);
  }
  HRESULT last = S_OK;
  const std::vector<Sample> samples = Read(input, &last);
  EXPECT_EQ(last, NS_E_NO_MORE_SAMPLES);
  // The last four seconds are all there.
  const QWORD endMs = reference_.back().time / 10000;
  const std::vector<const Sample*> wanted = Between(endMs - 4000, endMs + 1);
  ASSERT_FALSE(wanted.empty());
  size_t missing = 0;
  for (const Sample* s : wanted) missing += Holds(samples, *s) ? 0 : 1;
  EXPECT_EQ(missing, 0u) << "of the last " << wanted.size() << " samples";
  EXPECT_GE(samples.size() + 20, reference_.size());
}

// What the gate does not understand goes on unchanged.
TEST_F(ResyncTest, AStreamWithoutAFixedPacketSizePassesUnchanged) {
  std::vector<uint8_t> input = bytes_;
  input[header_ - wmf::kAsfDataHeadSize + 1] ^= 0xFF;  // the Data Object's GUID
  const std::vector<uint8_t> text(5000, 'x');
  const std::vector<uint8_t>* inputs[] = {&input, &text};
  for (const std::vector<uint8_t>* bytes : inputs) {
    size_t given = 0;
    wmf::CPacketGate gate([&](uint8_t* buffer, int size) {
      const size_t n = std::min(static_cast<size_t>(size), bytes->size() - given);
      std::memcpy(buffer, bytes->data() + given, n);
      given += n;
      return n == 0 ? -1 : static_cast<int>(n);
    });
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    for (int rounds = 0; rounds < 10000; ++rounds) {
      const int got = gate.Read(buffer, sizeof buffer);
      if (got <= 0) break;
      out.insert(out.end(), buffer, buffer + got);
    }
    EXPECT_EQ(out, *bytes);
    EXPECT_EQ(gate.DroppedPackets(), 0u);
  }
}

}  // namespace
}  // namespace wmftest
