#include "tools/demo/play/sourcewindow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "shared/ibuffer.h"
#include "shared/imediaheader.h"
#include "shared/pooled.h"
#include "tessory/tessory.h"
#include "tools/mediagen/asfsplit.h"
#include "tools/mediagen/asftime.h"
#include "tools/mediagen/mediagen.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Package {
  uint32_t start = 0, end = 0;
  Bytes data;
};

Package Read(ISampleManager* window, uint32_t id) {
  Package p;
  CQKPtr<IMediaPackage> package;
  if (FAILED(window->GetPackage(id, package.Put())) || !package) return p;
  package->GetStartTime(&p.start);
  package->GetEndTime(&p.end);
  CQKPtr<IQKUnknown> data;
  CQKPtr<IBuffer> buffer;
  if (SUCCEEDED(package->GetData(data.Put())) && data &&
      SUCCEEDED(data->QueryInterface(IBuffer::Iid(), buffer.PutVoid())) && buffer)
    p.data.assign(buffer->GetData(), buffer->GetData() + buffer->GetSize());
  return p;
}

// A short clip in a window that holds more than two loops of it from the
// start.
class LiveSourceLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    SourceWindowSpec spec;
    spec.media.seconds = 2;
    spec.initialCount = kInitial;
    std::string error;
    ASSERT_TRUE(source_.Make(CQKPtr<ITessory>(CreatePooled<CTessory>()).Get(), spec, &error)) << error;
    count_ = static_cast<uint32_t>(source_.TotalCount());
    ASSERT_LT(count_ * 2 + 1, kInitial) << "the clip is longer than the test expects";
    firstId_ = spec.firstId;
  }

  static constexpr uint32_t kInitial = 240;
  CLiveSource source_;
  uint32_t count_ = 0;
  uint32_t firstId_ = 0;
};

// Each loop's packets are the first loop's moved by the clip's length, byte
// for byte otherwise, and the packages' times rise by as much.
TEST_F(LiveSourceLoops, LaterLoopsCarryTheirPacketsLater) {
  CQKPtr<ISampleManager> window = source_.Window();
  const uint32_t clipMs = source_.ClipMs();
  EXPECT_EQ(clipMs, 2000u);
  EXPECT_EQ(source_.UnmovedCount(), 0u);
  for (uint32_t i = 0; i < count_; ++i) {
    const Package first = Read(window.Get(), firstId_ + i);
    ASSERT_EQ(first.data.size(), source_.PackageBytes()) << "package " << i;
    for (uint32_t loop = 1; loop <= 2; ++loop) {
      SCOPED_TRACE(loop);
      const Package later = Read(window.Get(), firstId_ + loop * count_ + i);
      ASSERT_EQ(later.data.size(), first.data.size()) << "package " << i;
      Bytes moved = first.data;
      ASSERT_TRUE(mediagen::ShiftAsfPacketTimes(moved.data(), moved.size(), loop * clipMs));
      EXPECT_EQ(later.data, moved) << "package " << i;
      EXPECT_EQ(later.start, first.start + loop * clipMs) << "package " << i;
    }
  }
  // One time line: each package starts where the one before it ends.
  uint32_t lastEnd = 0;
  for (uint32_t id = firstId_; id < firstId_ + kInitial; ++id) {
    const Package p = Read(window.Get(), id);
    EXPECT_EQ(p.start, id == firstId_ ? 0u : lastEnd) << "id " << id;
    EXPECT_GT(p.end, p.start) << "id " << id;
    EXPECT_EQ(p.start, source_.StartTimeOf(id - firstId_));
    lastEnd = p.end;
  }
  EXPECT_EQ(source_.StartTimeOf(count_), clipMs);
}

// The window's first two loops and a half, with the clip's header, read as
// one file: its samples' times rise all the way, across each loop's start.
TEST_F(LiveSourceLoops, AFileOfTheWindowReadsWithRisingTimes) {
  mediagen::AsfParts parts;
  ASSERT_TRUE(mediagen::SplitAsf(source_.ClipFile(), &parts));
  Bytes file = parts.header;
  const uint32_t packages = count_ * 2 + count_ / 2;
  // The Data Object's size and packet count, at 16 and 40 of its head.
  const size_t head = file.size() - 50;
  const uint64_t size = 50 + uint64_t{packages} * source_.PackageBytes();
  for (size_t i = 0; i < 8; ++i) {
    file[head + 16 + i] = static_cast<uint8_t>(size >> (8 * i));
    file[head + 40 + i] = static_cast<uint8_t>(uint64_t{packages} >> (8 * i));
  }
  for (uint32_t id = firstId_; id < firstId_ + packages; ++id) {
    const Package p = Read(source_.Window().Get(), id);
    file.insert(file.end(), p.data.begin(), p.data.end());
  }
  mediagen::TempDir dir;
  const std::string path = dir.Path() + "/window.asf";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  const std::vector<mediagen::ProbePacket> read = mediagen::ProbePackets(path);
  ASSERT_FALSE(read.empty());
  for (int stream = 0; stream < 2; ++stream) {
    SCOPED_TRACE(stream);
    int64_t first = -1, last = -1;
    size_t samples = 0;
    for (const mediagen::ProbePacket& p : read) {
      if (p.streamIndex != stream) continue;
      if (first < 0) first = p.ptsMs;
      EXPECT_GT(p.ptsMs, last);
      last = p.ptsMs;
      ++samples;
    }
    ASSERT_GT(samples, 0u);
    // Two loops and more: the times went on past twice the clip's length.
    EXPECT_GT(last - first, 2 * int64_t{source_.ClipMs()} - 200);
  }
}

}  // namespace

// A window made as if the channel had been live for a while starts where
// that live edge is, and its packages carry the times they have on the
// channel's time line (the same bytes and times as a source that ran).
TEST(LiveSourcePast, StartsWhereTheChannelHasGotTo) {
  CQKPtr<ITessory> tessory(CreatePooled<CTessory>());
  SourceWindowSpec fresh;
  fresh.media.seconds = 2;
  fresh.initialCount = 120;
  std::string error;
  CLiveSource ran;
  ASSERT_TRUE(ran.Make(tessory.Get(), fresh, &error)) << error;
  SourceWindowSpec late = fresh;
  late.initialCount = 16;
  late.pastCount = 100;
  CLiveSource joined;
  ASSERT_TRUE(joined.Make(tessory.Get(), late, &error)) << error;

  IdRange range{};
  ASSERT_EQ(joined.Window()->GetRange(&range), S_OK);
  EXPECT_EQ(range.first, fresh.firstId + 96) << "the past is counted in whole blocks";
  uint32_t first = 0, last = 0, count = 0;
  ASSERT_EQ(joined.Window()->GetPackageInfo(true, &first, &last, &count), S_OK);
  EXPECT_EQ(first, fresh.firstId + 96);
  EXPECT_EQ(last, fresh.firstId + 111);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(joined.AddedCount(), 112u);
  for (uint32_t id = first; id <= last; ++id) {
    SCOPED_TRACE(id);
    const Package a = Read(ran.Window().Get(), id);
    const Package b = Read(joined.Window().Get(), id);
    EXPECT_EQ(b.start, a.start);
    EXPECT_EQ(b.data, a.data);
  }
}
