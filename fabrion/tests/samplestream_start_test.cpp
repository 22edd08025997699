// Start and Stop of the stream: refusals, the start call, registration with
// the thread body, the buffer target, and resuming after a stop.
#include "fabrion/samplesinkmanager.h"
#include "fabrion/threadbody.h"
#include "fabrion/tests/samplestream_fixture.h"

using namespace streamtest;

TEST_F(SampleStreamTest, StartAnnouncesAndRegistersClassOne) {
  ASSERT_EQ(Start(StreamStartBlock{7, 1000, 0, 250, 120}), S_OK);
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{"start 1000 120 250"}));
  ASSERT_EQ(body->added.size(), 1u);
  EXPECT_EQ(body->added[0].first, piece.Get());
  EXPECT_EQ(body->added[0].second, 1);
  uint32_t startTime = 0;
  EXPECT_EQ(stream->GetStartTime(&startTime), S_OK);
  EXPECT_EQ(startTime, kT0 + 250);
  EXPECT_EQ(stream->GetStartTime(nullptr), E_INVALIDARG);
  EXPECT_EQ(stream->GetMissPackageCount(nullptr), E_INVALIDARG);
}

TEST_F(SampleStreamTest, DefaultsBeforeStart) {
  uint32_t v = 0;
  EXPECT_EQ(stream->GetStartTime(&v), S_OK);
  EXPECT_EQ(v, kNone);
  EXPECT_EQ(Missed(), 0u);
  Tick();  // not started: nothing happens
  EXPECT_TRUE(sink->lines.empty());
}

TEST_F(SampleStreamTest, StartRefusals) {
  const StreamStartBlock b = Block(1000);
  EXPECT_EQ(stream->Start(nullptr), E_INVALIDARG);

  stream->SetSampleManager(nullptr);
  EXPECT_EQ(Start(b), E_UNEXPECTED);

  CQKPtr<ISampleManager> noWindow;  // window and block size 0
  ASSERT_EQ(CreateSampleManager(noWindow.Put()), S_OK);
  stream->SetSampleManager(noWindow.Get());
  EXPECT_EQ(Start(b), E_UNEXPECTED);

  EXPECT_TRUE(body->added.empty());
  EXPECT_TRUE(sink->lines.empty());
  CQKPtr<ISampleStream> s;
  EXPECT_EQ(CreateSampleStream(nullptr, s.Put()), E_INVALIDARG);
  EXPECT_EQ(CreateSampleStream(body.Get(), nullptr), E_INVALIDARG);
}

// The buffer target: 8 % of the window in whole blocks, capped by the
// buffer limit, 0 without the carry-package flag. The stream announces it
// to the source as the occupy lead after the first sample.
struct TargetCase {
  uint32_t window, block, limit;
  uint8_t carry;
  uint32_t target;
};

class BufferTarget : public SampleStreamTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(BufferTarget, IsAnnouncedAsOccupyLead) {
  const TargetCase& c = GetParam();
  UseManager(c.window, c.block, 0);
  stream->SetCarryPackageFlag(c.carry);
  AddHeader(1);
  AddPackage(0, 1, 0);
  ASSERT_EQ(Start(Block(0, 0, 0, c.limit)), S_OK);
  EXPECT_EQ(OccupyLead(), 0u);
  Tick();
  EXPECT_EQ(OccupyLead(), c.target);
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferTarget,
                         ::testing::Values(TargetCase{1000, 10, 200, 1, 80},  //
                                           TargetCase{1000, 10, 50, 1, 50},   //
                                           TargetCase{1000, 10, 200, 0, 0},   //
                                           TargetCase{1000, 7, 200, 1, 77},   // window 1001, 80 rounded to 11 blocks
                                           TargetCase{95, 10, 200, 1, 0},     // 8 of 100 is no whole block
                                           TargetCase{1000, 10, 0, 1, 0},     //
                                           // 8 % of 600 million, not of its 32-bit wrap
                                           TargetCase{600000000, 1000, 0xFFFFFFFFu, 1, 48000000}));

TEST_F(SampleStreamTest, OccupyLeadIsAnnouncedOnceOnly) {
  UseManager(1000, 10, 1000);
  AddHeader(1);
  AddPackage(1000, 1, 0);
  AddPackage(1001, 1, 100);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  EXPECT_EQ(OccupyLead(), 80u);
  source->SetOccupyLead(30);
  Advance(100);
  Tick();
  EXPECT_EQ(Delivered().back(), Sample(1001, 100, 1));
  EXPECT_EQ(OccupyLead(), 30u);
}

TEST_F(SampleStreamTest, StopLeavesTheThreadBodyAndReportsTheNextSequence) {
  AddHeader(1);
  for (uint32_t id = 1000; id < 1004; ++id) AddPackage(id, 1, (id - 1000) * 100);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  Advance(100);
  Tick();
  sink->Take();
  EXPECT_EQ(stream->Stop(), S_OK);
  ASSERT_EQ(body->removed.size(), 1u);
  EXPECT_EQ(body->removed[0], piece.Get());
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{"stop 0", "stopat 1002"}));

  // A stray tick after the stop delivers nothing.
  Advance(1000);
  Tick();
  EXPECT_TRUE(sink->lines.empty());

  // A new start resumes with the old header, without a new OnHeader.
  ASSERT_EQ(Start(Block(1002, 200)), S_OK);
  Tick();
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{"start 1002 200 0", Sample(1002, 200, 1)}));
  EXPECT_EQ(body->added.size(), 2u);
}

TEST_F(SampleStreamTest, SinkStoppingTheStreamEndsTheDeliveryRun) {
  AddHeader(1);
  for (uint32_t id = 1000; id < 1005; ++id) AddPackage(id, 1, 0);
  sink->onCall = [this](const std::string& line) {
    if (line == Sample(1001, 0, 1)) stream->Stop();
  };
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  EXPECT_EQ(Delivered(), (std::vector<std::string>{Header(1), Sample(1000, 0, 1), Sample(1001, 0, 1), "stop 0",
                                                   "stopat 1002"}));
  EXPECT_EQ(RangeStart(), 1000u);  // no trim after the run was cut short
}

TEST_F(SampleStreamTest, SinkManagerFansTheStreamOut) {
  CQKPtr<ISampleSinkManager> manager;
  ASSERT_EQ(CreateSampleSinkManager(manager.Put()), S_OK);
  CQKPtr<CRecordingSink> a = NewSink(), b = NewSink();
  manager->AddSampleSink(a.Get());
  manager->AddSampleSink(b.Get());
  CQKPtr<ISampleSink> out;
  manager->GetSampleSink(out.Put());
  stream->SetSampleSink(out.Get());
  AddHeader(1);
  AddHeader(2);
  AddPackage(1000, 1, 0);
  AddPackage(1002, 2, 0);
  ASSERT_EQ(Start(Block(1000)), S_OK);
  Tick();
  stream->Stop();
  const std::vector<std::string> want{"start 1000 200 0", Header(1), Sample(1000, 0, 1), Change(2),
                                      Sample(1002, 0, 2),  "stop 0",  "stopat 1003"};
  EXPECT_EQ(a->lines, want);
  EXPECT_EQ(b->lines, want);
  EXPECT_TRUE(sink->lines.empty());
}

// With the real thread body: Start joins its table, each tick runs the
// stream (twice), and Stop takes it out again, leaving no reference cycle.
TEST_F(SampleStreamTest, RunsOnTheThreadBodysTick) {
  CQKPtr<CThreadBody> realBody = CreatePooled<CThreadBody>();
  CQKPtr<ISampleStream> s;
  ASSERT_EQ(CreateSampleStream(realBody.Get(), s.Put()), S_OK);
  s->SetSampleSink(sink.Get());
  s->SetSampleManager(source.Get());
  AddHeader(1);
  for (uint32_t id = 1000; id < 1004; ++id) AddPackage(id, 1, (id - 1000) * 200);
  const StreamStartBlock b = Block(1000);
  ASSERT_EQ(s->Start(&b), S_OK);
  EXPECT_EQ(realBody->PieceCount(), 1u);
  sink->Take();
  realBody->OnTick();
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{Header(1), Sample(1000, 0, 1)}));
  Advance(200);
  realBody->OnTick();
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{Sample(1001, 200, 1)}));
  EXPECT_EQ(s->Stop(), S_OK);
  realBody->OnTick();
  EXPECT_EQ(realBody->PieceCount(), 0u);
  EXPECT_EQ(sink->Take(), (std::vector<std::string>{"stop 0", "stopat 1002"}));
  EXPECT_EQ(s->AddRef(), 2u);  // only the test's reference is left
  EXPECT_EQ(s->Release(), 1u);
}
