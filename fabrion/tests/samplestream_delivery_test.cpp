// The stream's delivery: open with the current header, packages in id order
// when due, header changes, skipped packages and missed counts.
#include <algorithm>
#include <cctype>
#include <random>
#include <tuple>

#include "fabrion/tests/samplestream_fixture.h"

using namespace streamtest;

namespace {

// One tick of a case. The header, if there is one, is stored first, then the clock moves by
// advanceMs, then the stream ticks; kNone stores nothing.
struct Step {
  uint32_t advanceMs;
  std::vector<std::string> expect;  // the sink's lines during this step's tick
  uint32_t addHeader = kNone;       // stored before the tick
};

struct DeliveryCase {
  const char* name;
  std::vector<uint32_t> headers;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> packages;  // id, header, time stamp
  StreamStartBlock block;
  std::vector<Step> steps;
  uint32_t missed;
};

// Advances add up over the steps: in the first row 39 ms leaves 1001, due at 40, waiting, and 1 ms
// more releases it. Missed ids are counted from the block's first id: 1000, 1001, 1003, 1007 lack
// 1002 and 1004 to 1006, which makes 4, and a start at 1002 that finds 1004 first makes 2. With
// base kNone the first time stamp, 5000, becomes the base, so 5100 is due 100 ms later.
const DeliveryCase kCases[] = {
    {"paced by time stamps, stored out of order",
     {1},
     {{1002, 1, 80}, {1000, 1, 0}, {1001, 1, 40}},
     Block(1000),
     {{0, {Header(1), Sample(1000, 0, 1)}}, {39, {}}, {1, {Sample(1001, 40, 1)}}, {100, {Sample(1002, 80, 1)}}},
     0},
    {"skipped ids are counted as missed",
     {1},
     {{1000, 1, 0}, {1001, 1, 0}, {1003, 1, 0}, {1007, 1, 0}},
     Block(1000),
     {{0, {Header(1), Sample(1000, 0, 1), Sample(1001, 0, 1), Sample(1003, 0, 1), Sample(1007, 0, 1)}}},
     4},
    {"first sequence between stored ids",
     {1},
     {{1000, 1, 0}, {1001, 1, 0}, {1004, 1, 0}},
     Block(1002),
     {{0, {Header(1), Sample(1004, 0, 1)}}},
     2},
    {"one change before the first sample of each header",
     {1, 2},
     {{1000, 1, 0}, {1001, 2, 0}, {1002, 2, 0}, {1003, 1, 0}},
     Block(1000),
     {{0,
       {Header(1), Sample(1000, 0, 1), Change(2), Sample(1001, 0, 2), Sample(1002, 0, 2), Change(1),
        Sample(1003, 0, 1)}}},
     0},
    {"packages without their header are skipped, not missed",
     {1},
     {{1000, 1, 0}, {1001, 3, 0}, {1002, 3, 0}, {1003, 1, 0}},
     Block(1000),
     {{0, {Header(1), Sample(1000, 0, 1), Sample(1003, 0, 1)}}},
     0},
    {"a stray package under a header not held changes nothing",
     {1, 2},
     {{1000, 1, 0}, {1001, 0xDEADu, 0}, {1002, 1, 0}, {1003, 2, 0}, {1004, 0xDEADu, 0}, {1005, 2, 0}},
     Block(1000),
     {{0, {Header(1), Sample(1000, 0, 1), Sample(1002, 0, 1), Change(2), Sample(1003, 0, 2), Sample(1005, 0, 2)}}},
     0},
    {"a header that arrives late applies from then on",
     {1},
     {{1000, 1, 0}, {1001, 2, 100}, {1002, 2, 100}},
     Block(1000),
     {{0, {Header(1), Sample(1000, 0, 1)}}, {0, {}, 2}, {100, {Change(2), Sample(1001, 100, 2), Sample(1002, 100, 2)}}},
     0},
    {"nothing before the start delay has passed",
     {1},
     {{1000, 1, 0}, {1001, 1, 10}},
     Block(1000, 0, 500),
     {{0, {}}, {499, {}}, {1, {Header(1), Sample(1000, 0, 1)}}, {10, {Sample(1001, 10, 1)}}},
     0},
    {"base -1 is fixed by the first package found",
     {1},
     {{1000, 1, 5000}, {1001, 1, 5100}},
     Block(1000, kNone),
     {{0, {Header(1), Sample(1000, 5000, 1)}}, {99, {}}, {1, {Sample(1001, 5100, 1)}}},
     0},
    {"time stamps below the base are due at once",
     {1},
     {{1000, 1, 200}, {1001, 1, 1000}, {1002, 1, 1050}},
     Block(1000, 1000),
     {{0, {Header(1), Sample(1000, 200, 1), Sample(1001, 1000, 1)}}, {50, {Sample(1002, 1050, 1)}}},
     0},
    {"not opened while the current header is missing",
     {},
     {{1000, 1, 0}},
     Block(1000),
     {{0, {}}, {0, {Header(1), Sample(1000, 0, 1)}, 1}},
     0},
};

class DeliveryTable : public SampleStreamTest, public ::testing::WithParamInterface<DeliveryCase> {};

}  // namespace

TEST_P(DeliveryTable, Delivers) {
  const DeliveryCase& c = GetParam();
  for (uint32_t h : c.headers) AddHeader(h);
  for (const auto& [id, header, ts] : c.packages) AddPackage(id, header, ts);
  ASSERT_EQ(Start(c.block), S_OK);
  // Drops the start line, so the first step compares only what its own tick delivers.
  sink->Take();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    if (s.addHeader != kNone) AddHeader(s.addHeader);
    Advance(s.advanceMs);
    // A step that advances by 0 still ticks, which is how a row shows that a new header alone
    // delivers nothing.
    Tick();
    EXPECT_EQ(sink->Take(), s.expect) << "step " << i;
  }
  EXPECT_EQ(Missed(), c.missed);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeliveryTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique in the suite, so two case names must not differ in punctuation
                           // alone. "stamps, stored" becomes "stamps__stored".
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
                           return n;
                         });

TEST_F(SampleStreamTest, LateStoredPackageBehindTheStreamIsNotDelivered) {
  AddHeader(1);
  AddPackage(1000, 1, 0);
  AddPackage(1002, 1, 0);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  // The source still accepts 1001, but the stream has passed it: after 1002 the next sequence is
  // 1003. The id was counted as missed on the first tick and stays counted.
  AddPackage(1001, 1, 0);
  Advance(200);
  Tick();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{Header(1), Sample(1000, 0, 1), Sample(1002, 0, 1)}));
  EXPECT_EQ(Missed(), 1u);
}

TEST_F(SampleStreamTest, HeaderCallsCarryTheChannelRecord) {
  ChannelRecord rec{};
  // Gives neighbouring bytes different values, so a shifted copy would show: byte 0 is 1 and byte
  // 5 is 5 * 3 + 1 = 16, the values checked below.
  for (size_t i = 0; i < sizeof rec.block; ++i) rec.block[i] = static_cast<uint8_t>(i * 3 + 1);
  rec.tail = 0xEE;
  EXPECT_EQ(stream->SetChannelRecord(nullptr), E_INVALIDARG);
  ASSERT_EQ(stream->SetChannelRecord(&rec), S_OK);
  rec.block[0] = 0;  // copied: later changes of the caller's record do not count
  AddHeader(1);
  AddHeader(2);
  AddPackage(1000, 1, 0);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  EXPECT_EQ(sink->lastRecord.block[0], 1u);
  EXPECT_EQ(sink->lastRecord.tail, 0xEEu);
  // Wiped so that the checks after the next tick can pass only if the header change brings the
  // record again.
  sink->lastRecord = ChannelRecord{};
  AddPackage(1001, 2, 0);
  Tick();
  EXPECT_EQ(sink->lastRecord.block[5], 16u);
  EXPECT_EQ(sink->lastRecord.tail, 0xEEu);
}

// A channel's start id need not begin a block; the window begins at the
// next block, and the ids before it were never this play's to hold: the
// stream begins at the window and does not count them as missed.
class StreamStartInBlock : public SampleStreamTest, public ::testing::WithParamInterface<uint32_t> {};

// With blocks of 10, the first ids 1001, 1009 and 1010 all give a window that begins at 1010.
// Starting at 1001 therefore passes over nine ids, and the missed count must still be 0.
TEST_P(StreamStartInBlock, IdsBeforeTheWindowAreNotMissed) {
  const uint32_t first = GetParam();
  const uint32_t window = 1010;  // where the manager's window begins
  UseManager(100, 10, first);
  ASSERT_EQ(RangeStart(), window);
  AddHeader(1);
  for (uint32_t id = window; id < window + 3; ++id) AddPackage(id, 1, (id - window) * 40);
  ASSERT_EQ(Start(Block(first)), S_OK);
  Tick();
  Advance(200);
  Tick();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{Header(1), Sample(window, 0, 1), Sample(window + 1, 40, 1),
                                                   Sample(window + 2, 80, 1)}));
  EXPECT_EQ(Missed(), 0u);
}

// Just past a block boundary, just before the next one, and exactly on it.
INSTANTIATE_TEST_SUITE_P(FirstIds, StreamStartInBlock, ::testing::Values(1001u, 1009u, 1010u));

// Random gaps, stored in random order, delivered over several ticks: ids
// strictly increase and the missed count is the sum of the gaps.
TEST_F(SampleStreamTest, MissedCountIsTheSumOfTheGaps) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    UseManager(100000, 10, 1000);
    CQKPtr<ISampleStream> s;
    // Each round has its own stream and sink, so the position, missed count and lines start
    // afresh; the fixture's stream is not started here.
    ASSERT_EQ(CreateSampleStream(body.Get(), s.Put()), S_OK);
    CQKPtr<CRecordingSink> rec = NewSink();
    s->SetSampleSink(rec.Get());
    s->SetSampleManager(source.Get());
    AddHeader(1);
    std::vector<uint32_t> ids;
    // The stream starts at 1000, so ids before the first stored one count as a gap too: a first id
    // of 1003 gives 3.
    uint32_t id = 1000 + rng() % 5, gaps = id - 1000;
    for (int i = 0; i < 200; ++i) {
      if (i > 0) {
        // One draw in four may leave a gap of 0 to 6 ids. A gap of 3 after 1000 makes the next id
        // 1004, with 1001 to 1003 missing.
        const uint32_t gap = rng() % 4 == 0 ? rng() % 7 : 0;
        gaps += gap;
        id += gap + 1;
      }
      ids.push_back(id);
    }
    std::vector<uint32_t> order = ids;
    std::shuffle(order.begin(), order.end(), rng);
    // At 10 ms per id the packages fall due bit by bit, so the delivery is spread over many ticks.
    for (uint32_t p : order) AddPackage(p, 1, (p - 1000) * 10);
    const StreamStartBlock b = Block(1000);
    ASSERT_EQ(s->Start(&b), S_OK);
    CQKPtr<ITimePiece> tp = s.Query<ITimePiece>();
    for (int t = 0; t < 400; ++t) {
      uint32_t hint = 0;
      tp->OnTimePiece(&hint);
      Advance(rng() % 50);
    }
    // The last id is at most 1000 + 4 + 199 * 7 = 2397, due at 13970 ms, so this jump makes
    // whatever is left due for the final tick.
    Advance(100000);
    uint32_t hint = 0;
    tp->OnTimePiece(&hint);
    std::vector<uint32_t> got;
    for (const std::string& l : rec->lines) {
      // In "sample 1003 30 ..." the number begins after seven characters, and stoul stops at the
      // next space.
      if (l.rfind("sample ", 0) == 0) got.push_back(static_cast<uint32_t>(std::stoul(l.substr(7))));
    }
    // The ids were built strictly increasing, so equality rules out loss, repeats and wrong order
    // at once.
    EXPECT_EQ(got, ids) << "round " << round;
    uint32_t missed = 0;
    s->GetMissPackageCount(&missed);
    EXPECT_EQ(missed, gaps) << "round " << round;
  }
}

TEST_F(SampleStreamTest, TopIdEndsTheStream) {
  // One block of 16 ids that ends exactly at 0xFFFFFFFF. The id after that would wrap to 0, from
  // where a search would find package 5.
  UseManager(16, 16, 0xFFFFFFF0u);
  AddHeader(1);
  AddPackage(5, 1, 0);  // behind the window: after the top id nothing follows
  AddPackage(0xFFFFFFFEu, 1, 0);
  AddPackage(0xFFFFFFFFu, 1, 0);
  ASSERT_EQ(Start(Block(0xFFFFFFFEu)), S_OK);
  Tick();
  Advance(1000);
  Tick();
  Tick();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{Header(1), Sample(0xFFFFFFFEu, 0, 1), Sample(0xFFFFFFFFu, 0, 1)}));
  EXPECT_EQ(Missed(), 0u);
}

// The start time and the pacing are measured on the wrapping clock: a start
// time past 2^32 is still ahead, and packages stay paced across the wrap.
TEST_F(SampleStreamTest, StartTimeAndPacingAcrossTheClockWrap) {
  // Set before Start, which measures the delay from this tick; the wrap is 0x100 ms away.
  platform::testclock::SetTick(0xFFFFFF00u);
  AddHeader(1);
  AddPackage(1000, 1, 0);
  AddPackage(1001, 1, 300);
  ASSERT_EQ(Start(Block(1000, 0, 0x200)), S_OK);  // start time 0x100 after the wrap
  sink->Take();
  Tick();
  EXPECT_TRUE(sink->lines.empty());
  // Brings the clock to 0xFF, one millisecond short of the start time. The tick before it checked
  // that 0x100, though the smaller number, is not taken as already past.
  Advance(0x1FF);
  Tick();
  EXPECT_TRUE(sink->lines.empty());
  Advance(1);
  Tick();
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{Header(1), Sample(1000, 0, 1)}));
  // Package 1001 is due 300 ms after the start time, at 0x22C; this stops at 0x22B.
  Advance(299);
  Tick();
  EXPECT_TRUE(sink->lines.empty());
  Advance(1);
  Tick();
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{Sample(1001, 300, 1)}));
}
