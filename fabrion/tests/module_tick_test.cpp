// The tick through the real modules: the transport's worker 0 calls the
// factory module's thread body every 200 ms of the test clock, and the
// thread body calls the pieces registered with it.
#include "fabrion/tests/moduletest.h"
#include "shared/isamplemanager.h"
#include "shared/isamplesink.h"
#include "shared/isamplestream.h"
#include "shared/imediaheader.h"

using namespace fabriontest;

namespace {

using FabrionTick = FabrionOnTestClock;

// Frozen test time makes each tick exact, while the calls themselves come from a real worker
// thread. With the steps below the ticks fall at kT0 + 210, 411, 612 and 813, and each puts two
// equal stamps in the list, eight in all.
TEST_F(FabrionTick, APieceIsCalledTwiceOnEveryTickOfTwoHundredMs) {
  auto piece = CreatePooled<CStampingPiece>();
  ASSERT_EQ(body->AddTimePiece(piece.Get(), TIMEPIECE_EVERY_TICK), S_OK);
  // Clock steps after attaching at kT0, and whether worker 0 ticks after
  // each: a tick needs more than 200 ms since the one before.
  struct {
    // Relative to the step before, not to kT0. An advance of exactly 200 since the last tick, as
    // from 210 to 410, must not tick; one more millisecond must.
    uint32_t advance;
    bool tick;
  } steps[] = {{150, false}, {60, true}, {200, false}, {1, true}, {201, true}, {199, false}, {2, true}};
  std::vector<uint32_t> expected;
  uint32_t now = kT0;
  for (const auto& s : steps) {
    now += s.advance;
    platform::testclock::Advance(s.advance);
    // Nothing is waited for here: a call that came too early shows up as a wrong or extra stamp in
    // the final comparison.
    if (!s.tick) continue;
    expected.push_back(now);
    expected.push_back(now);
    // Both calls must be in before the clock moves again, or the second would be stamped with a
    // later time.
    ASSERT_TRUE(WaitFor([&] { return piece->calls.load() >= expected.size(); })) << now - kT0;
  }
  EXPECT_EQ(piece->Stamps(), expected);
  EXPECT_FALSE(piece->bad.load());
}

TEST_F(FabrionTick, TheLastTerminateStopsTheTickAndASecondLifeTicksAgain) {
  auto old = CreatePooled<CStampingPiece>();
  ASSERT_EQ(body->AddTimePiece(old.Get(), TIMEPIECE_EVERY_TICK), S_OK);
  platform::testclock::Advance(201);
  ASSERT_TRUE(WaitFor([&] { return old->calls.load() >= 2; }));

  // The reference to the first life's thread body is given up before its module terminates. The
  // front is kept and is asked for the new thread body after the second Initialize, which
  // TearDown's Terminate then balances.
  body = nullptr;
  ASSERT_EQ(TerminateFabrion(), S_OK);
  // Read after the Terminate, so calls made while the first life was still ending are counted in.
  const size_t before = old->calls.load();
  ASSERT_EQ(InitializeFabrion(), S_OK);
  body = ThreadBodyOf(fabrion.Get());
  ASSERT_TRUE(body);
  auto fresh = CreatePooled<CStampingPiece>();
  ASSERT_EQ(body->AddTimePiece(fresh.Get(), TIMEPIECE_EVERY_TICK), S_OK);
  for (uint32_t i = 1; i <= 3; ++i) {
    platform::testclock::Advance(201);
    // The calls add up over the loop, two for each tick: 2, 4 and then 6.
    ASSERT_TRUE(WaitFor([&] { return fresh->calls.load() >= 2 * i; })) << i;
  }
  // The piece of the first life was dropped by its thread body's Clear.
  EXPECT_EQ(old->calls.load(), before);
}

// Records the stream's calls under the kernel lock (they come on worker 0).
class CLockedSink : public ISampleSink {
 public:
  HRESULT QueryInterface(const QKIID& iid, void** out) override {
    return QkQueryInterface<ISampleSink>(this, iid, out);
  }
  HRESULT OnStart(uint32_t first, uint32_t, uint32_t) override { return Note("start " + std::to_string(first)); }
  HRESULT OnHeader(const ChannelRecord*, IQKUnknown*) override { return Note("header"); }
  HRESULT OnHeaderChange(const ChannelRecord*, IQKUnknown*) override { return Note("change"); }
  HRESULT OnSample(uint32_t id, uint32_t ts, IQKUnknown*) override {
    return Note("sample " + std::to_string(id) + " " + std::to_string(ts));
  }
  HRESULT OnStop(int32_t code) override { return Note("stop " + std::to_string(code)); }
  HRESULT OnStopAt(uint32_t next) override { return Note("stopat " + std::to_string(next)); }
  // Hands out a copy, so the test can compare it while worker 0 may still be adding lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(lock);
    return lines;
  }

 private:
  HRESULT Note(std::string line) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(std::move(line));
    return S_OK;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

// Packages go from the manager through the stream to the broadcast sink, which passes them on to
// the recording sink.
TEST_F(FabrionTick, AStreamMadeByTheModuleDeliversOnItsTick) {
  CQKPtr<ITessory> tessory = TessoryOf(fabrion.Get());
  CQKPtr<ISampleManager> source;
  ASSERT_EQ(tessory->CreateSampleManager(source.Put()), S_OK);
  source->SetWindow(100, 10);
  source->Restart(1000, 1);
  CQKPtr<IMediaHeader> header;
  ASSERT_EQ(tessory->CreateMediaHeader(1, nullptr, header.Put()), S_OK);
  ASSERT_EQ(source->AddHeader(header.Get()), S_OK);
  // Id 1002 is left out on purpose and is the one missed package counted at the end. The time
  // stamps come out as 0, 40 and 120.
  for (uint32_t id : {1000u, 1001u, 1003u}) {
    CQKPtr<IMediaPackage> p;
    ASSERT_EQ(tessory->CreateMediaPackage(id, 1, (id - 1000) * 40, 0xFFFFFFFFu, nullptr, p.Put()), S_OK);
    ASSERT_EQ(source->AddPackage(p.Get()), S_OK);
  }

  CQKPtr<ISampleSinkManager> sinks;
  ASSERT_EQ(fabrion->CreateSampleSinkManager(sinks.Put()), S_OK);
  auto sink = CreatePooled<CLockedSink>();
  ASSERT_EQ(sinks->AddSampleSink(sink.Get()), S_OK);
  CQKPtr<ISampleSink> broadcast;
  ASSERT_EQ(sinks->GetSampleSink(broadcast.Put()), S_OK);
  CQKPtr<ISampleStream> stream;
  ASSERT_EQ(fabrion->CreateSampleStream(stream.Put()), S_OK);
  stream->SetSampleSink(broadcast.Get());
  stream->SetSampleManager(source.Get());
  const StreamStartBlock block{0, 1000, 0xFFFFFFFFu, 0, 200};
  // Start, like Stop at the end, is called with the thread body locked.
  ASSERT_EQ(body->Lock(), S_OK);
  EXPECT_EQ(stream->Start(&block), S_OK);
  ASSERT_EQ(body->Unlock(), S_OK);

  // Everything is due 120 ms after the start: one tick delivers it.
  platform::testclock::Advance(201);
  const std::vector<std::string> expected = {"start 1000", "header", "sample 1000 0", "sample 1001 40",
                                             "sample 1003 120"};
  // Waits for at least five lines; the comparison after it also catches a sixth.
  ASSERT_TRUE(WaitFor([&] { return sink->Lines().size() >= expected.size(); }));
  EXPECT_EQ(sink->Lines(), expected);
  uint32_t missed = 0;
  EXPECT_EQ(stream->GetMissPackageCount(&missed), S_OK);
  EXPECT_EQ(missed, 1u);

  ASSERT_EQ(body->Lock(), S_OK);
  EXPECT_EQ(stream->Stop(), S_OK);
  ASSERT_EQ(body->Unlock(), S_OK);
}

}  // namespace
