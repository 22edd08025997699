// Super-supply (early opening and the lead), trimming the source's window
// behind the delivery, and stores that misbehave.
#include "fabrion/tests/samplestream_fixture.h"
#include "shared/istringdictionary.h"

using namespace streamtest;

namespace {

std::vector<std::string> Samples(uint32_t first, uint32_t last, uint32_t msPerId, uint32_t firstId = 1000) {
  std::vector<std::string> v;
  for (uint32_t id = first; id <= last; ++id) v.push_back(Sample(id, (id - firstId) * msPerId, 1));
  return v;
}

}  // namespace

// Window 1000, block 10, buffer limit 200: target 80, so super-supply opens
// once more than 96 packages are held, well before the start time, and
// delivers ahead of real time by the lead until it reaches the newest one.
TEST_F(SampleStreamTest, SuperSupplyOpensEarlyAndRunsAheadByTheLead) {
  UseManager(1000, 10, 1000);
  stream->SetSuperSupplyFlag(1);
  AddHeader(1);
  for (uint32_t id = 1000; id < 1096; ++id) AddPackage(id, 1, (id - 1000) * 40);
  ASSERT_EQ(Start(Block(1000, 0, 10000)), S_OK);
  sink->Take();
  Tick();
  EXPECT_TRUE(sink->lines.empty());  // 96 held: not more than 96

  AddPackage(1096, 1, 96 * 40);
  Tick();
  std::vector<std::string> want{Header(1), Sample(1000, 0, 1)};
  EXPECT_EQ(sink->Take(), want);  // lead 10000: the stream time is 0

  Advance(400);
  Tick();
  EXPECT_EQ(sink->Take(), Samples(1001, 1010, 40));

  Advance(3400);  // stream time 3800: up to 1095, which reaches the newest
  Tick();
  EXPECT_EQ(sink->Take(), Samples(1011, 1095, 40));

  // Caught up: the lead is gone and the stream waits for real time, about
  // the lead, before 1096 (stream time 3840) is due.
  Advance(100);
  Tick();
  EXPECT_TRUE(sink->lines.empty());
  platform::testclock::SetTick(kT0 + 10000 + 3839);
  Tick();
  EXPECT_TRUE(sink->lines.empty());
  Advance(1);
  Tick();
  EXPECT_EQ(sink->Take(), Samples(1096, 1096, 40));
}

TEST_F(SampleStreamTest, WithoutSuperSupplyNothingOpensBeforeTheStartTime) {
  UseManager(1000, 10, 1000);
  AddHeader(1);
  for (uint32_t id = 1000; id < 1200; ++id) AddPackage(id, 1, 0);
  ASSERT_EQ(Start(Block(1000, 0, 5000)), S_OK);
  sink->Take();
  Advance(4999);
  Tick();
  EXPECT_TRUE(sink->lines.empty());
  Advance(1);
  Tick();
  EXPECT_EQ(sink->lines.size(), 201u);  // the header, then every package
}

TEST_F(SampleStreamTest, SuperSupplyWithoutCarryOpensOnOnePackage) {
  UseManager(1000, 10, 1000);
  stream->SetSuperSupplyFlag(1);
  stream->SetCarryPackageFlag(0);
  AddHeader(1);
  ASSERT_EQ(Start(Block(1000, 0, 5000)), S_OK);
  sink->Take();
  Tick();
  EXPECT_TRUE(sink->lines.empty());  // nothing held yet
  AddPackage(1000, 1, 0);
  Tick();
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{Header(1), Sample(1000, 0, 1)}));
}

// Packages 1000..1035 all due: next sequence 1036, so the window's start
// moves up while a whole block lies behind it.
TEST_F(SampleStreamTest, TrimAdvancesTheWindowBehindTheDelivery) {
  AddHeader(1);
  for (uint32_t id = 1000; id < 1036; ++id) AddPackage(id, 1, 0);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  EXPECT_EQ(RangeStart(), 1030u);
}

TEST_F(SampleStreamTest, EmptyBlocksAreAdvancedAtOnce) {
  AddHeader(1);
  AddPackage(1000, 1, 0);
  AddPackage(1025, 1, 0);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  EXPECT_EQ(Missed(), 24u);
  EXPECT_EQ(RangeStart(), 1020u);
}

TEST_F(SampleStreamTest, NoTrimBeforeTheFirstSample) {
  AddHeader(1);
  for (uint32_t id = 1000; id < 1025; ++id) AddPackage(id, 1, 0);
  AddPackage(1025, 1, 1000);
  ASSERT_EQ(Start(Block(1025)), S_OK);
  Tick();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{Header(1)}));
  EXPECT_EQ(RangeStart(), 1000u);  // next sequence 1025 is far ahead, but nothing was delivered
  Advance(1000);
  Tick();
  EXPECT_EQ(RangeStart(), 1020u);
}

// With a lead the delivery runs ahead of real time; the trim does not: a
// block goes only once its last package is due without the lead.
TEST_F(SampleStreamTest, TrimWaitsForTheLastPackageOfTheBlockInRealTime) {
  stream->SetSuperSupplyFlag(1);
  AddHeader(1);
  for (uint32_t id = 1000; id < 1030; ++id) AddPackage(id, 1, (id - 1000) * 10);
  ASSERT_EQ(Start(Block(1000, 0, 1000)), S_OK);  // target 0: opens at once, lead 1000
  Tick();
  Advance(300);
  Tick();
  EXPECT_EQ(Delivered().back(), Sample(1029, 290, 1));
  EXPECT_EQ(RangeStart(), 1000u);
  platform::testclock::SetTick(kT0 + 1000 + 89);
  Tick();
  EXPECT_EQ(RangeStart(), 1000u);  // 1009 is due at stream time 90
  Advance(1);
  Tick();
  EXPECT_EQ(RangeStart(), 1010u);
  Advance(100);
  Tick();
  EXPECT_EQ(RangeStart(), 1020u);  // 1020 + 10 is not below 1030
}

namespace {

// A store that answers every id with a package of that id (endless), whose
// window never moves however often it is advanced.
class CEndlessStore : public CSampleManager {
 public:
  HRESULT FindPackage(uint32_t packageId, bool, IMediaPackage** out) override {
    ++finds;
    *out = Pkg(packageId + shift, 1, 0).Detach();
    return S_OK;
  }
  HRESULT GetRange(IdRange* out) override {
    *out = IdRange{0, 0};
    return S_OK;
  }
  HRESULT Advance() override {
    ++advances;
    return S_OK;
  }
  uint32_t shift = 0;
  uint32_t finds = 0, advances = 0;
};

}  // namespace

TEST_F(SampleStreamTest, EndlessStoreIsBoundedByTheWindow) {
  CQKPtr<CEndlessStore> store = CreatePooled<CEndlessStore>();
  store->SetWindow(100, 10);
  store->Restart(0, 1);
  store->AddHeader(Hdr(1).Get());
  stream->SetSampleManager(store.Get());
  ASSERT_EQ(Start(Block(0)), S_OK);
  sink->Take();
  Tick();
  EXPECT_EQ(sink->lines.size(), 101u);  // the header and one window of samples
  EXPECT_EQ(store->advances, 10u);      // one window of blocks
  Tick();
  EXPECT_EQ(sink->lines.back(), Sample(199, 0, 1));
  EXPECT_EQ(Missed(), 0u);
}

TEST_F(SampleStreamTest, StoreAnsweringAnEarlierIdIsNotFollowed) {
  CQKPtr<CEndlessStore> store = CreatePooled<CEndlessStore>();
  store->shift = 0xFFFFFFFFu;  // id - 1
  store->SetWindow(100, 10);
  store->Restart(1000, 1);
  store->AddHeader(Hdr(1).Get());
  stream->SetSampleManager(store.Get());
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{Header(1)}));
  EXPECT_EQ(store->finds, 1u);
}
