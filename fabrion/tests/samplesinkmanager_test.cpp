/*
 * Exercises an object that keeps a set of sinks and repeats the calls made on its broadcasting
 * side to them. The tests create the manager, take its broadcasting side, add recording sinks and
 * compare what those sinks wrote down. Where the order between sinks matters, the sinks write into
 * one shared log. Reference counts are checked as exact numbers, and one test changes the set
 * while a call is still on its way round.
 */
#include "fabrion/samplesinkmanager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fabrion/tests/streamtest.h"

using namespace streamtest;

namespace {

CQKPtr<ISampleSinkManager> NewManager() {
  CQKPtr<ISampleSinkManager> m;
  EXPECT_EQ(CreateSampleSinkManager(m.Put()), S_OK);
  return m;
}

CQKPtr<ISampleSink> Broadcaster(ISampleSinkManager* m) {
  CQKPtr<ISampleSink> s;
  EXPECT_EQ(m->GetSampleSink(s.Put()), S_OK);
  return s;
}

// Every call a sink gets, prefixed with the sink's name, in one shared log.
struct NamedSinks {
  std::vector<std::string> log;
  CQKPtr<CRecordingSink> Make(const std::string& name) {
    CQKPtr<CRecordingSink> s = NewSink();
    // The callback holds a raw pointer to this object, so it must neither move nor die while the
    // sinks can still be called; the tests declare it before the sinks.
    s->onCall = [this, name](const std::string& line) { log.push_back(name + ": " + line); };
    return s;
  }
};

}  // namespace

TEST(SampleSinkManager, EveryCallReachesEverySinkInAddressOrder) {
  NamedSinks named;
  CQKPtr<CRecordingSink> a = named.Make("a");
  CQKPtr<CRecordingSink> b = named.Make("b");
  CQKPtr<ISampleSinkManager> m = NewManager();
  EXPECT_EQ(m->AddSampleSink(b.Get()), S_OK);
  EXPECT_EQ(m->AddSampleSink(a.Get()), S_OK);
  // The allocator decides which sink lies lower, so the expected order is worked out at run time.
  // The comparison uses the ISampleSink pointers, the ones given to the manager, because a cast to
  // a base can change the address.
  const bool aFirst = static_cast<ISampleSink*>(a.Get()) < static_cast<ISampleSink*>(b.Get());
  const std::string lo = aFirst ? "a" : "b", hi = aFirst ? "b" : "a";

  ChannelRecord rec{};
  rec.block[3] = 7;
  CQKPtr<ISampleSink> out = Broadcaster(m.Get());
  CQKPtr<IQKUnknown> hdr = Tag("h5"), pkg = Tag("p9");
  EXPECT_EQ(out->OnStart(10, 200, 30), S_OK);
  EXPECT_EQ(out->OnHeader(&rec, hdr.Get()), S_OK);
  EXPECT_EQ(out->OnHeaderChange(&rec, hdr.Get()), S_OK);
  EXPECT_EQ(out->OnSample(9, 360, pkg.Get()), S_OK);
  EXPECT_EQ(out->OnStop(0), S_OK);
  EXPECT_EQ(out->OnStopAt(11), S_OK);

  std::vector<std::string> want;
  for (const char* line : {"start 10 200 30", "header h5", "change h5", "sample 9 360 p9", "stop 0", "stopat 11"}) {
    // Both sinks get one call before either gets the next, so the lines alternate lo, hi, lo, hi.
    want.push_back(lo + ": " + line);
    want.push_back(hi + ": " + line);
  }
  EXPECT_EQ(named.log, want);
  EXPECT_TRUE(a->lastRecord == rec);
  EXPECT_TRUE(b->lastRecord == rec);
}

TEST(SampleSinkManager, AddHasAndClear) {
  CQKPtr<CRecordingSink> a = NewSink();
  CQKPtr<CRecordingSink> b = NewSink();
  CQKPtr<ISampleSinkManager> m = NewManager();
  EXPECT_EQ(m->HasSampleSink(a.Get()), E_UNEXPECTED);
  EXPECT_EQ(m->AddSampleSink(a.Get()), S_OK);
  EXPECT_EQ(m->AddSampleSink(a.Get()), E_UNEXPECTED);  // duplicate refused
  EXPECT_EQ(m->HasSampleSink(a.Get()), S_OK);
  EXPECT_EQ(m->HasSampleSink(b.Get()), E_UNEXPECTED);
  EXPECT_EQ(m->AddSampleSink(nullptr), E_INVALIDARG);
  EXPECT_EQ(m->HasSampleSink(nullptr), E_UNEXPECTED);

  // The manager holds exactly one reference on a sink added once.
  EXPECT_EQ(a->AddRef(), 3u);
  // The count of 3 was the test's pointer, the manager's and the probing AddRef, which this
  // Release takes back. The refused second add left no reference behind.
  EXPECT_EQ(a->Release(), 2u);
  EXPECT_EQ(m->ClearSampleSinks(), S_OK);
  EXPECT_EQ(a->AddRef(), 2u);
  EXPECT_EQ(a->Release(), 1u);
  EXPECT_EQ(m->HasSampleSink(a.Get()), E_UNEXPECTED);

  Broadcaster(m.Get())->OnStop(0);
  EXPECT_TRUE(a->lines.empty());
  EXPECT_EQ(m->AddSampleSink(a.Get()), S_OK);  // can be added again after a clear
}

TEST(SampleSinkManager, BroadcastingSideIsTheManagersOwnSink) {
  CQKPtr<ISampleSinkManager> m = NewManager();
  CQKPtr<ISampleSink> viaGet = Broadcaster(m.Get());
  CQKPtr<ISampleSink> viaQuery = m.Query<ISampleSink>();
  EXPECT_EQ(viaGet.Get(), viaQuery.Get());
  // Querying back from the sink must lead to the same manager pointer, so both interfaces belong
  // to one object.
  EXPECT_EQ(viaGet.Query<ISampleSinkManager>().Get(), m.Get());
  EXPECT_EQ(m->GetSampleSink(nullptr), E_INVALIDARG);
  // Its own broadcasting side would call itself without end.
  EXPECT_EQ(m->AddSampleSink(viaGet.Get()), E_INVALIDARG);
  EXPECT_EQ(m->HasSampleSink(viaGet.Get()), E_UNEXPECTED);
}

TEST(SampleSinkManager, SinkClearingTheManagerDuringABroadcast) {
  NamedSinks named;
  CQKPtr<CRecordingSink> a = named.Make("a");
  CQKPtr<CRecordingSink> b = named.Make("b");
  CQKPtr<ISampleSinkManager> m = NewManager();
  m->AddSampleSink(a.Get());
  m->AddSampleSink(b.Get());
  CQKPtr<ISampleSink> out = Broadcaster(m.Get());
  // Whichever sink is called first clears the set and drops the test's
  // references: the call still reaches the other one, safely.
  auto clear = [&m](const std::string&) { m->ClearSampleSinks(); };
  a->onCall = [&, clear](const std::string& l) { named.log.push_back("a: " + l); clear(l); };
  b->onCall = [&, clear](const std::string& l) { named.log.push_back("b: " + l); clear(l); };
  // With the test's pointers gone, the clear inside the first callback drops the manager's
  // references too, so the running broadcast has to keep the second sink alive itself.
  a = nullptr;
  b = nullptr;
  out->OnStopAt(4);
  EXPECT_EQ(named.log.size(), 2u);
  out->OnStopAt(5);
  EXPECT_EQ(named.log.size(), 2u);
}
