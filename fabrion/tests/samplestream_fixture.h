// A stream over a real sample manager, a recording sink and a recording
// thread body, with the clock frozen.
#pragma once

#include <string>
#include <vector>

#include "fabrion/samplestream.h"
#include "fabrion/tests/streamtest.h"

namespace streamtest {

// Not zero, so a start time that left out the current tick would show: a delay of 250 must give
// kT0 + 250.
constexpr uint32_t kT0 = 0x10000000u;

// Must match the recording sink's line character for character: Sample(1000, 0, 1) is "sample 1000
// 0 p1000/h1".
inline std::string Sample(uint32_t id, uint32_t ts, uint32_t header) {
  return "sample " + std::to_string(id) + " " + std::to_string(ts) + " p" + std::to_string(id) + "/h" +
         std::to_string(header);
}
inline std::string Header(uint32_t id) { return "header h" + std::to_string(id); }
inline std::string Change(uint32_t id) { return "change h" + std::to_string(id); }

// With the default base and delay of 0, a time stamp is simply the milliseconds after Start at
// which the package is due.
inline StreamStartBlock Block(uint32_t first, uint32_t base = 0, uint32_t delay = 0, uint32_t limit = 200) {
  return StreamStartBlock{0x5A5A5A5Au, first, base, delay, limit};
}

// Nothing runs by itself here: a test fills the source, calls Start, then moves the clock and
// ticks by hand, and reads the result from the sink.
class SampleStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testclock::Freeze();
    platform::testclock::SetTick(kT0);
    body = CreatePooled<CFakeThreadBody>();
    ASSERT_EQ(CreateSampleStream(body.Get(), stream.Put()), S_OK);
    piece = stream.Query<ITimePiece>();
    sink = NewSink();
    stream->SetSampleSink(sink.Get());
    // With these sizes the buffer target is 0, as 8 % of 100 is less than one block of 10; tests
    // that need a target set a larger window.
    UseManager(100, 10, 1000);
  }
  // The clock is shared by the whole test program, so it must not stay frozen for later tests.
  void TearDown() override { platform::testclock::Thaw(); }

  // A new source with this window, restarted at `start` with header 1.
  void UseManager(uint32_t window, uint32_t block, uint32_t start) {
    source = nullptr;
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(CreateSampleManager(source.Put()), S_OK);
    source->SetWindow(window, block);
    source->Restart(start, 1);
    stream->SetSampleManager(source.Get());
  }
  void AddHeader(uint32_t id) { EXPECT_EQ(source->AddHeader(Hdr(id).Get()), S_OK); }
  void AddPackage(uint32_t id, uint32_t header, uint32_t ts) {
    EXPECT_EQ(source->AddPackage(Pkg(id, header, ts).Get()), S_OK) << id;
  }
  HRESULT Start(const StreamStartBlock& block) { return stream->Start(&block); }
  void Tick() {
    uint32_t hint = 0;
    EXPECT_EQ(piece->OnTimePiece(&hint), S_OK);
  }
  static void Advance(uint32_t ms) { platform::testclock::Advance(ms); }
  uint32_t Missed() {
    uint32_t n = 0;
    EXPECT_EQ(stream->GetMissPackageCount(&n), S_OK);
    return n;
  }
  uint32_t RangeStart() {
    IdRange r{};
    EXPECT_EQ(source->GetRange(&r), S_OK);
    return r.first;
  }
  uint32_t OccupyLead() {
    uint32_t n = 0;
    EXPECT_EQ(source->GetOccupyLead(&n), S_OK);
    return n;
  }
  // The sink's lines after "start ...".
  std::vector<std::string> Delivered() {
    std::vector<std::string> lines = sink->Take();
    // Only a leading start line is removed, so the result is the same if the test has already
    // taken that line.
    if (!lines.empty() && lines.front().rfind("start ", 0) == 0) lines.erase(lines.begin());
    return lines;
  }

  CQKPtr<CFakeThreadBody> body;
  CQKPtr<ISampleStream> stream;
  CQKPtr<ITimePiece> piece;
  CQKPtr<CRecordingSink> sink;
  CQKPtr<ISampleManager> source;
};

}  // namespace streamtest
