// The sample-fetch session over a fake connection and a real sample
// manager: occupy, request, answer, give back; aborts, time-outs, refused
// and foreign answers, failed starts; two sessions side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/wmf/tests/asfbytes.h"
#include "shared/buffer.h"
#include "shared/ifabrion.h"
#include "shared/pooled.h"
#include "stravon/core/comm/communicationtraits.h"
#include "stravon/core/heartbeat/tests/fakebody.h"
#include "stravon/core/kernel/kernelfabrion.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/net/netlinks.h"
#include "stravon/core/net/tests/fakenet.h"
#include "stravon/info/channelinformation.h"
#include "stravon/session/samples/obtainsamplesession.h"
#include "stravon/session/samples/packetsizecheck.h"
#include "tessory/tessory.h"
#include "testing/fakes/corechain.h"
#include "testing/fakes/tessoryfront.h"

using nettest::Bytes;

namespace {

using testfakes::CTessoryFront;

// A connection that keeps every request it is handed and whose sends fail
// from the n-th on.
class CFailingComm : public nettest::CFakeComm {
 public:
  HRESULT SendRequest(IMessage* msg, IResponseSink2* sink, uint32_t timeoutMs) override {
    if (++sends >= failFrom) return E_FAIL;
    timeouts.push_back(timeoutMs);
    messages.push_back(CQKPtr<IMessage>(msg));
    return CFakeComm::SendRequest(msg, sink, timeoutMs);
  }
  HRESULT SetContext(IQKUnknown* obj) override {
    context = CQKPtr<IQKUnknown>(obj);
    return S_OK;
  }
  HRESULT GetContext(IQKUnknown** out) override {
    *out = CQKPtr<IQKUnknown>(context).Detach();
    return S_OK;
  }
  CQKPtr<IQKUnknown> context;  // the connection's traits, when a test sets them
  int sends = 0;
  int failFrom = 1000;
  std::vector<uint32_t> timeouts;
  std::vector<CQKPtr<IMessage>> messages;
};

// A package item that ends before its end time: an older sender's form.
struct CShortPackageItem : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 PackageId{this};
  CMsgFieldUInt32 HeaderId{this};
  CMsgFieldUInt32 StartTime{this};
};
class CShortPackagesResponse : public CMsgResponseHeader {
 public:
  CMsgFieldRecordArray<CShortPackageItem> Packages{this};
};

Bytes Written(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  EXPECT_EQ(MakeBufferBuilder(b.Put()), S_OK);
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return Bytes(b->GetData(), b->GetData() + b->GetSize());
}

template <class Record>
void ReadBody(IMessage* msg, Record* record) {
  CQKPtr<IBufferBuilder> b;
  ASSERT_EQ(msg->GetBufferBuilder(b.Put()), S_OK);
  ASSERT_TRUE(record->ReadFrom(b->GetData(), b->GetSize()));
}

constexpr uint32_t kBlock = 16;

class ObtainSampleSession : public testing::Test, protected testfakes::CCoreChain {
 protected:
  void SetUp() override {
    front = CreatePooled<CTessoryFront>();
    ASSERT_EQ(BuildChain(front.Get(), L"S-7", 7), S_OK);
    ASSERT_EQ(front->tessory->CreateSampleManager(samples.Put()), S_OK);
    ASSERT_EQ(samples->SetWindow(64, kBlock), S_OK);
    // Start id 0, current header 1; a stored package names header 2.
    ASSERT_EQ(samples->Restart(0, 1), S_OK);
    CQKPtr<IMediaPackage> stored;
    ASSERT_EQ(front->tessory->CreateMediaPackage(60, 2, 0, 10, nullptr, stored.Put()), S_OK);
    ASSERT_EQ(samples->AddPackage(stored.Get()), S_OK);
    ASSERT_EQ(core->SetSampleManager(samples.Get()), S_OK);
    comm = CreatePooled<CFailingComm>();
  }
  void TearDown() override {
    for (auto& s : sessions) s->Abort();
    sessions.clear();
    CloseChain();
    StopFabrion();
  }

  // A party holding headers 1 and 2 and ids 0..47 (three whole blocks).
  CQKPtr<ISampleExistence> Party(IdRange window = {0, 48}, std::vector<uint32_t> headers = {1, 2}) {
    CQKPtr<ISampleExistence> e;
    EXPECT_EQ(front->tessory->CreateSampleExistence(e.Put()), S_OK);
    EXPECT_EQ(e->SetWindow(&window), S_OK);
    EXPECT_EQ(e->SetAllPackages(true), S_OK);
    for (uint32_t h : headers) e->SetHeader(h, true);
    return e;
  }
  CQKPtr<CObtainSampleSession> NewSession() {
    CQKPtr<CObtainSampleSession> s = CreatePooled<CObtainSampleSession>();
    sessions.push_back(s);
    return s;
  }
  int32_t State(CObtainSampleSession* s) {
    int32_t state = -1;
    EXPECT_EQ(s->GetState(&state), S_OK);
    return state;
  }
  uint32_t Received(CObtainSampleSession* s) {
    uint32_t n = 0;
    EXPECT_EQ(s->GetReceivedCount(&n), S_OK);
    return n;
  }
  std::pair<uint32_t, uint32_t> Occupied() {
    uint32_t headers = 0;
    uint32_t packages = 0;
    samples->GetOccupiedCounts(true, &headers, &packages);
    return {headers, packages};
  }
  bool Registered(CObtainSampleSession* s) {
    return std::count(body->pieces.begin(), body->pieces.end(), static_cast<ITimePiece*>(s)) == 1;
  }
  int32_t Tick(CObtainSampleSession* s) {
    uint32_t hint = 0;
    return static_cast<ITimePiece*>(s)->OnTimePiece(&hint);
  }

  void Echo(CMsgResponseHeader* r) {
    r->RequesterId.Set(core->Id());
    r->Result.Set(0);
    r->SessionText.SetText(L"S-7");
    r->SessionNumber.Set(7);
  }
  Bytes HeadersAnswer(const std::vector<uint32_t>& ids) {
    CGetHeadersResponse r;
    Echo(&r);
    for (uint32_t id : ids) {
      CHeaderItemRecord& item = r.Headers.Add();
      item.HeaderId.Set(id);
      item.Data.Assign("hdr", 3);
    }
    return Written(r);
  }
  Bytes PackagesAnswer(IdRange run, uint32_t result = 0) {
    CGetPackagesResponse r;
    Echo(&r);
    r.Result.Set(result);
    for (uint32_t id = run.first; id < run.first + run.count; ++id) {
      CPackageItemRecord& item = r.Packages.Add();
      item.PackageId.Set(id);
      item.HeaderId.Set(1);
      item.StartTime.Set(id * 40);
      item.EndTime.Set(id * 40 + 40);
      item.Data.Assign("pkg", 3);
    }
    return Written(r);
  }
  // Starts a session against the standard party and answers nothing yet.
  CQKPtr<CObtainSampleSession> Started(uint32_t max = 10) {
    CQKPtr<CObtainSampleSession> s = NewSession();
    EXPECT_EQ(s->Start(core.Get(), comm.Get(), max, Party().Get()), S_OK);
    return s;
  }
  uint16_t Code(size_t i) {
    uint16_t code = 0;
    comm->messages.at(i)->GetCode(&code);
    return code;
  }
  uint32_t Sequence(size_t i) {
    uint32_t seq = 0;
    comm->messages.at(i)->GetSequence(&seq);
    return seq;
  }
  IdRange RunOf(size_t i) {
    CGetPackagesRequest r;
    ReadBody(comm->messages.at(i).Get(), &r);
    EXPECT_EQ(r.Runs.Value().Size(), 1u);
    return IdRange{MsgRangeFirst(r.Runs.Value()[0]), MsgRangeCount(r.Runs.Value()[0])};
  }
  uint32_t HeaderOf(size_t i) {
    CGetHeadersRequest r;
    ReadBody(comm->messages.at(i).Get(), &r);
    EXPECT_EQ(r.HeaderIds.Value().Size(), 1u);
    return r.HeaderIds.Value().Size() == 1 ? r.HeaderIds.Value()[0] : 0;
  }
  // Answers request i with the answer it asks for.
  void AnswerAll() {
    for (size_t i = 0; i < comm->messages.size(); ++i) {
      const Bytes body = Code(i) == 63 ? HeadersAnswer({HeaderOf(i)}) : PackagesAnswer(RunOf(i));
      EXPECT_EQ(comm->Answer(Sequence(i), Code(i), body), S_OK);
    }
  }
  bool HasPackage(uint32_t id) {
    CQKPtr<IMediaPackage> p;
    return samples->GetPackage(id, p.Put()) == S_OK;
  }
  bool HasHeader(uint32_t id) {
    CQKPtr<IMediaHeader> h;
    return samples->GetHeader(id, h.Put()) == S_OK;
  }

  CQKPtr<CTessoryFront> front;
  CQKPtr<ISampleManager> samples;
  CQKPtr<CFailingComm> comm;
  std::vector<CQKPtr<CObtainSampleSession>> sessions;
};

TEST_F(ObtainSampleSession, TwoHeadersAndThreeRunsSendFiveRequestsInOrder) {
  CQKPtr<CObtainSampleSession> s = Started();
  EXPECT_EQ(State(s.Get()), FETCH_RUNNING);
  EXPECT_TRUE(Registered(s.Get()));
  EXPECT_EQ(body->lastClass, TIMEPIECE_EVERY_TICK);
  ASSERT_EQ(comm->messages.size(), 5u);
  const uint16_t expectCodes[] = {63, 63, 64, 64, 64};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Code(i), expectCodes[i]) << i;
  EXPECT_EQ(HeaderOf(0), 1u);  // the current header first
  EXPECT_EQ(HeaderOf(1), 2u);
  for (size_t i = 2; i < 5; ++i) {
    const IdRange run = RunOf(i);
    EXPECT_EQ(run.first, (i - 2) * kBlock);
    EXPECT_EQ(run.count, kBlock);
  }
  for (uint32_t t : comm->timeouts) EXPECT_EQ(t, 28000u);
  // The request header: the play channel's identity, the channel's session.
  CGetHeadersRequest first;
  ReadBody(comm->messages[0].Get(), &first);
  const GUID id = core->Id();
  EXPECT_EQ(std::memcmp(&first.RequesterId.Get(), &id, sizeof(GUID)), 0);
  EXPECT_EQ(std::wstring(first.SessionText.GetText()), L"S-7");
  EXPECT_EQ(first.SessionNumber.Get(), 7u);
  EXPECT_EQ(Occupied(), std::make_pair(2u, 48u));
  CQKPtr<IComm> c;
  EXPECT_EQ(s->GetCommunication(c.Put()), S_OK);
  EXPECT_EQ(c.Get(), static_cast<IComm*>(comm.Get()));
}

TEST_F(ObtainSampleSession, AnswersBecomeMediaAndTheSessionEnds) {
  CQKPtr<CObtainSampleSession> s = Started();
  // Before any answer a tick leaves everything in flight.
  EXPECT_EQ(Tick(s.Get()), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_RUNNING);
  AnswerAll();
  EXPECT_EQ(Tick(s.Get()), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_DONE);
  EXPECT_EQ(Received(s.Get()), 2u + 48u);
  // A connection without traits of a media server leads to a peer.
  EXPECT_EQ(core->PackagesFromPeers.load(), 48u);
  EXPECT_EQ(core->PackagesFromServers.load(), 0u);
  EXPECT_TRUE(HasHeader(1));
  EXPECT_TRUE(HasHeader(2));
  for (uint32_t id = 0; id < 48; ++id) EXPECT_TRUE(HasPackage(id)) << id;
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  EXPECT_FALSE(Registered(s.Get()));
  // A finished session ticks no more and keeps its state through Abort.
  EXPECT_EQ(Tick(s.Get()), S_FALSE);
  EXPECT_EQ(s->Abort(), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_DONE);
}

TEST_F(ObtainSampleSession, PackagesFromAMediaServerAreCountedAsSuch) {
  PeerTraits server{};
  server.IsServer = 1;
  CQKPtr<CCommunicationTraits> traits = CreateCommunicationTraits(16, &server);
  comm->SetContext(static_cast<ICommunicationTraits*>(traits.Get()));
  CQKPtr<CObtainSampleSession> s = Started();
  AnswerAll();
  EXPECT_EQ(Tick(s.Get()), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_DONE);
  EXPECT_EQ(core->PackagesFromServers.load(), 48u);
  EXPECT_EQ(core->PackagesFromPeers.load(), 0u);
}

TEST_F(ObtainSampleSession, EachEndedRequestGivesItsReservationBackAtOnce) {
  CQKPtr<CObtainSampleSession> s = Started();
  // One run answered with three items, one timed out, one refused.
  CGetPackagesResponse three;
  Echo(&three);
  for (uint32_t id : {16u, 17u, 18u}) {
    CPackageItemRecord& item = three.Packages.Add();
    item.PackageId.Set(id);
    item.HeaderId.Set(1);
  }
  EXPECT_EQ(comm->Answer(Sequence(3), 64, Written(three)), S_OK);
  EXPECT_EQ(comm->Timeout(Sequence(2)), S_OK);
  EXPECT_EQ(comm->Reject(Sequence(4), -1), S_OK);
  EXPECT_EQ(Tick(s.Get()), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_RUNNING);  // the headers are still asked
  EXPECT_EQ(Received(s.Get()), 3u);
  EXPECT_TRUE(HasPackage(16) && HasPackage(17) && HasPackage(18));
  EXPECT_FALSE(HasPackage(0));
  EXPECT_EQ(Occupied(), std::make_pair(2u, 0u));

  // Another session may now ask for the runs that came to nothing.
  CQKPtr<CObtainSampleSession> other = NewSession();
  CQKPtr<CFailingComm> otherComm = comm;
  comm = CreatePooled<CFailingComm>();
  ASSERT_EQ(other->Start(core.Get(), comm.Get(), 10, Party().Get()), S_OK);
  ASSERT_EQ(comm->messages.size(), 3u);  // blocks 0, 16 (partly held) and 32
  for (size_t i = 0; i < comm->messages.size(); ++i) EXPECT_EQ(Code(i), 64);
  const auto secondHolds = Occupied();  // its packages, and our two headers
  EXPECT_EQ(secondHolds.first, 2u);
  EXPECT_GT(secondHolds.second, 0u);

  // The first session's headers end; its stop must not touch the blocks
  // the second session holds now.
  comm.Swap(otherComm);
  EXPECT_EQ(comm->Answer(Sequence(0), 63, HeadersAnswer({1})), S_OK);
  EXPECT_EQ(comm->Answer(Sequence(1), 63, HeadersAnswer({})), S_OK);
  EXPECT_EQ(Tick(s.Get()), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_DONE);
  EXPECT_EQ(Received(s.Get()), 4u);
  EXPECT_EQ(Occupied(), std::make_pair(0u, secondHolds.second));
  EXPECT_EQ(s->Abort(), S_OK);
  EXPECT_EQ(Occupied(), std::make_pair(0u, secondHolds.second));
}

TEST_F(ObtainSampleSession, AnEmptyAnswerAddsNothingAndTheStateStillEnds) {
  CQKPtr<CObtainSampleSession> s = Started(1);  // only the current header
  ASSERT_EQ(comm->messages.size(), 1u);
  EXPECT_EQ(comm->Answer(Sequence(0), 63, HeadersAnswer({})), S_OK);
  EXPECT_EQ(Tick(s.Get()), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_DONE);
  EXPECT_EQ(Received(s.Get()), 0u);
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
}

TEST_F(ObtainSampleSession, AnAnswerCarryingItemsNotAskedForIsRefusedWhole) {
  CQKPtr<CObtainSampleSession> s = Started(3);  // headers 1 and 2, block 0
  ASSERT_EQ(comm->messages.size(), 3u);
  EXPECT_EQ(comm->Answer(Sequence(0), 63, HeadersAnswer({1, 5, 9})), S_OK);
  EXPECT_EQ(comm->Answer(Sequence(1), 63, HeadersAnswer({})), S_OK);
  // Asked for 0..15; packages beyond would drag the window along.
  EXPECT_EQ(comm->Answer(Sequence(2), 64, PackagesAnswer({8, 16})), S_OK);
  EXPECT_EQ(Tick(s.Get()), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_DONE);
  EXPECT_EQ(Received(s.Get()), 0u);
  uint32_t strays = 0;
  EXPECT_EQ(s->GetStrayCount(&strays), S_OK);
  EXPECT_EQ(strays, 2u);
  EXPECT_FALSE(HasHeader(1) || HasHeader(2) || HasHeader(5) || HasHeader(9));
  EXPECT_FALSE(HasPackage(8) || HasPackage(23));
  IdRange range{};
  ASSERT_EQ(samples->GetRange(&range), S_OK);
  EXPECT_EQ(range.first, 0u);
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
}

TEST_F(ObtainSampleSession, APackageWithoutEndTimeHasNone) {
  CQKPtr<CObtainSampleSession> s = Started(3);  // two headers and block 0
  ASSERT_EQ(comm->messages.size(), 3u);
  CShortPackagesResponse r;
  Echo(&r);
  CShortPackageItem& item = r.Packages.Add();
  item.PackageId.Set(4);
  item.HeaderId.Set(1);
  item.StartTime.Set(1000);
  EXPECT_EQ(comm->Answer(Sequence(2), 64, Written(r)), S_OK);
  EXPECT_EQ(Tick(s.Get()), S_OK);
  CQKPtr<IMediaPackage> p;
  ASSERT_EQ(samples->GetPackage(4, p.Put()), S_OK);
  uint32_t duration = 1;
  EXPECT_EQ(p->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 0u);  // no end time
  uint32_t end = 0;
  p->GetEndTime(&end);
  EXPECT_EQ(end, 1000u);
}

TEST_F(ObtainSampleSession, ForeignOrRefusedAnswersAreDropped) {
  struct Case {
    const char* name;
    GUID requester;
    uint32_t result;
    const wchar_t* sessionText;
  };
  const Case cases[] = {
      {"foreign requester", GUID{1, 2, 3, {4}}, 0, L"S-7"},
      {"non-zero result", core->Id(), 5, L"S-7"},
      {"other session", core->Id(), 0, L"S-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    comm = CreatePooled<CFailingComm>();
    CQKPtr<CObtainSampleSession> s = Started(1);
    ASSERT_EQ(comm->messages.size(), 1u);
    CGetHeadersResponse r;
    Echo(&r);
    r.RequesterId.Set(c.requester);
    r.Result.Set(c.result);
    r.SessionText.SetText(c.sessionText);
    r.Headers.Add().HeaderId.Set(1);
    EXPECT_EQ(comm->Answer(Sequence(0), 63, Written(r)), S_OK);
    EXPECT_EQ(Tick(s.Get()), S_OK);
    EXPECT_EQ(State(s.Get()), FETCH_DONE);
    EXPECT_EQ(Received(s.Get()), 0u);
    EXPECT_FALSE(HasHeader(1));
    EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  }
}

TEST_F(ObtainSampleSession, AbortWhileInFlightGivesEverythingBack) {
  CQKPtr<CObtainSampleSession> s = Started();
  EXPECT_EQ(s->Abort(), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_ABORTED);
  EXPECT_FALSE(Registered(s.Get()));
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  std::vector<uint32_t> cancelled = comm->Cancelled();
  std::sort(cancelled.begin(), cancelled.end());
  std::vector<uint32_t> sent = comm->Sent();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(cancelled, sent);
  // A late answer is ignored.
  EXPECT_EQ(Tick(s.Get()), S_FALSE);
  EXPECT_FALSE(HasHeader(1));
  EXPECT_EQ(Received(s.Get()), 0u);
}

TEST_F(ObtainSampleSession, APartyWithNothingNewEndsAtOnce) {
  CQKPtr<CObtainSampleSession> s = NewSession();
  // The party holds only what this node has (header-less, no whole block).
  ASSERT_EQ(s->Start(core.Get(), comm.Get(), 10, Party({0, 8}, {}).Get()), S_OK);
  EXPECT_EQ(State(s.Get()), FETCH_DONE);
  EXPECT_EQ(Received(s.Get()), 0u);
  EXPECT_TRUE(comm->messages.empty());
  // Still on the thread body, doing nothing, until the owner aborts it.
  EXPECT_TRUE(Registered(s.Get()));
  EXPECT_EQ(Tick(s.Get()), S_FALSE);
  EXPECT_EQ(s->Abort(), S_OK);
  EXPECT_FALSE(Registered(s.Get()));
  EXPECT_EQ(State(s.Get()), FETCH_DONE);
}

TEST_F(ObtainSampleSession, TwoSessionsNeverAskForTheSameSamples) {
  CQKPtr<CObtainSampleSession> first = Started(3);
  ASSERT_EQ(comm->messages.size(), 3u);
  CQKPtr<CObtainSampleSession> second = Started(10);
  ASSERT_EQ(comm->messages.size(), 5u);
  EXPECT_EQ(Code(3), 64);
  EXPECT_EQ(Code(4), 64);
  EXPECT_EQ(RunOf(2).first, 0u);
  EXPECT_EQ(RunOf(3).first, 16u);
  EXPECT_EQ(RunOf(4).first, 32u);
}

TEST_F(ObtainSampleSession, FailedStartsUndoEverything) {
  CQKPtr<CObtainSampleSession> s = NewSession();
  EXPECT_EQ(s->Start(nullptr, comm.Get(), 10, Party().Get()), E_UNEXPECTED);
  EXPECT_EQ(s->Start(core.Get(), nullptr, 10, Party().Get()), E_UNEXPECTED);
  EXPECT_EQ(State(s.Get()), FETCH_FAILED);

  // A party too far away to compare.
  s = NewSession();
  EXPECT_EQ(s->Start(core.Get(), comm.Get(), 10, Party({100000, 48}).Get()), E_INVALIDARG);
  EXPECT_EQ(State(s.Get()), FETCH_FAILED);
  EXPECT_FALSE(Registered(s.Get()));

  // The third send fails: the two sent are aborted, all five given back.
  s = NewSession();
  comm->failFrom = 3;
  EXPECT_EQ(s->Start(core.Get(), comm.Get(), 10, Party().Get()), E_FAIL);
  EXPECT_EQ(State(s.Get()), FETCH_FAILED);
  EXPECT_FALSE(Registered(s.Get()));
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  EXPECT_EQ(comm->Cancelled().size(), 2u);

  // The thread body refuses the session.
  s = NewSession();
  body->addResult = E_FAIL;
  EXPECT_EQ(s->Start(core.Get(), comm.Get(), 10, Party().Get()), E_FAIL);
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
  body->addResult = S_OK;

  // No sample manager.
  s = NewSession();
  core->SetSampleManager(nullptr);
  EXPECT_EQ(s->Start(core.Get(), comm.Get(), 10, Party().Get()), E_UNEXPECTED);
  EXPECT_FALSE(Registered(s.Get()));
}

TEST_F(ObtainSampleSession, ATickWithoutSampleManagerTakesTheSessionOff) {
  CQKPtr<CObtainSampleSession> s = Started();
  core->SetSampleManager(nullptr);
  EXPECT_EQ(Tick(s.Get()), E_UNEXPECTED);
  core->SetSampleManager(samples.Get());
  EXPECT_EQ(s->Abort(), S_OK);
  EXPECT_EQ(Occupied(), std::make_pair(0u, 0u));
}

TEST_F(ObtainSampleSession, RequestsWaitTheLongTimeOfTheTuning) {
  g_kernParameters.RequestTimeout_LongTime = 5000;
  CQKPtr<CObtainSampleSession> s = Started(2);
  g_kernParameters.RequestTimeout_LongTime = 28000;
  ASSERT_EQ(comm->timeouts.size(), 2u);
  EXPECT_EQ(comm->timeouts[0], 5000u);
  EXPECT_EQ(comm->timeouts[1], 5000u);
}

// The smallest ASF header payload: a Header Object holding only a File
// Properties Object that announces `packetSize` as both its minimum and
// maximum data packet size, then the Data Object's 50-byte header.
std::vector<uint8_t> AsfHeader(uint32_t packetSize) {
  return wmftest::AsfHeaderPayload({wmftest::AsfFilePropertiesObject(packetSize)});
}

TEST_F(ObtainSampleSession, APackageOfAWrongSizeIsLeftOutAndCanComeFromAnotherParty) {
  // Header 1 is held and its packets are 3 bytes ("pkg"); header 2 is not.
  const std::vector<uint8_t> bytes = AsfHeader(3);
  CQKPtr<IBuffer> data;
  ASSERT_EQ(MakeBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), data.Put()), S_OK);
  CQKPtr<IMediaHeader> header;
  ASSERT_EQ(front->tessory->CreateMediaHeader(1, data.Get(), header.Put()), S_OK);
  ASSERT_EQ(samples->AddHeader(header.Get()), S_OK);
  CQKPtr<CObtainSampleSession> s = Started(2);  // header 2 and block 0
  ASSERT_EQ(comm->messages.size(), 2u);
  ASSERT_EQ(Code(1), 64);
  ASSERT_EQ(RunOf(1).first, 0u);
  // Every id of the run; 3, 5 and 6 are of wrong sizes, 7 is under the
  // header not held (nothing to hold it to).
  CGetPackagesResponse r;
  Echo(&r);
  const std::pair<uint32_t, std::string> odd[] = {{3, ""}, {5, std::string(1600, 'x')}, {6, "pk"}};
  for (uint32_t id = 0; id < kBlock; ++id) {
    CPackageItemRecord& item = r.Packages.Add();
    item.PackageId.Set(id);
    item.HeaderId.Set(id == 7 ? 2 : 1);
    std::string payload = id == 7 ? "p" : "pkg";
    for (const auto& o : odd)
      if (o.first == id) payload = o.second;
    item.Data.Assign(payload.data(), payload.size());
  }
  EXPECT_EQ(comm->Answer(Sequence(1), 64, Written(r)), S_OK);
  EXPECT_EQ(Tick(s.Get()), S_OK);
  EXPECT_EQ(Received(s.Get()), kBlock - 3);
  uint32_t misfits = 0;
  uint32_t strays = 0;
  EXPECT_EQ(s->GetMisfitCount(&misfits), S_OK);
  EXPECT_EQ(s->GetStrayCount(&strays), S_OK);
  EXPECT_EQ(misfits, 3u);
  EXPECT_EQ(strays, 0u);
  for (uint32_t id = 0; id < kBlock; ++id) EXPECT_EQ(HasPackage(id), id != 3 && id != 5 && id != 6) << id;
  EXPECT_EQ(Occupied().second, 0u);

  // Another party is asked for the block again (the ids left out are
  // missing from it), and its honest copies are taken.
  CQKPtr<CObtainSampleSession> other = NewSession();
  comm = CreatePooled<CFailingComm>();
  ASSERT_EQ(other->Start(core.Get(), comm.Get(), 10, Party({0, kBlock}, {}).Get()), S_OK);
  ASSERT_EQ(comm->messages.size(), 1u);
  EXPECT_EQ(RunOf(0).first, 0u);
  EXPECT_EQ(RunOf(0).count, kBlock);
  EXPECT_EQ(comm->Answer(Sequence(0), 64, PackagesAnswer(RunOf(0))), S_OK);
  EXPECT_EQ(Tick(other.Get()), S_OK);
  EXPECT_EQ(State(other.Get()), FETCH_DONE);
  EXPECT_EQ(other->GetMisfitCount(&misfits), S_OK);
  EXPECT_EQ(misfits, 0u);
  for (uint32_t id = 0; id < kBlock; ++id) EXPECT_TRUE(HasPackage(id)) << id;
}

// A package of the right size that is not a data packet of its header's
// layout (noise) is left out like one of a wrong size; a well-formed one is
// kept, and a header without a readable layout checks nothing.
TEST_F(ObtainSampleSession, NoiseOfThePacketSizeIsLeftOutLikeAWrongSize) {
  constexpr uint32_t kPacket = 64;
  // A Stream Properties Object for stream 1 beside the File Properties.
  const std::vector<uint8_t> bytes = wmftest::AsfHeaderPayload(
      {wmftest::AsfFilePropertiesObject(kPacket), wmftest::AsfStreamPropertiesObject(1)});
  CQKPtr<IBuffer> data;
  ASSERT_EQ(MakeBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), data.Put()), S_OK);
  CQKPtr<IMediaHeader> header;
  ASSERT_EQ(front->tessory->CreateMediaHeader(1, data.Get(), header.Put()), S_OK);
  ASSERT_EQ(samples->AddHeader(header.Get()), S_OK);

  // Error correction, single payload with a padding byte, stream 1, one
  // 20-byte media object whole, 17 bytes of padding.
  std::vector<uint8_t> packet = {0x82, 0x00, 0x00, 0x08, 0x5D, 17, 0, 0, 0, 0, 0, 0,
                                 0x81, 1, 0, 0, 0, 0, 8, 20, 0, 0, 0, 0, 0, 0, 0};
  packet.resize(kPacket, 0);
  std::vector<uint8_t> noise(kPacket);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  CPacketSizeCheck check(samples.Get());
  EXPECT_TRUE(check.Fits(1, kPacket));
  EXPECT_TRUE(check.IsSound(1, packet.data(), kPacket));
  EXPECT_FALSE(check.IsSound(1, noise.data(), kPacket));
  // Header 2 is not held: nothing to check against.
  EXPECT_TRUE(check.IsSound(2, noise.data(), kPacket));
}

TEST_F(ObtainSampleSession, AnswersOnlyItsOwnInterfaces) {
  CQKPtr<CObtainSampleSession> s = NewSession();
  CQKPtr<INetTask> task;
  EXPECT_EQ(s->QueryInterface(INetTask::Iid(), task.PutVoid()), S_OK);
  CQKPtr<IQKUnknown> unknown;
  EXPECT_EQ(s->QueryInterface(IQKUnknown::Iid(), unknown.PutVoid()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(static_cast<IQKUnknown*>(task.Get())));
}

}  // namespace
