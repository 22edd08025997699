// The channel and station wrappers: their records, kernel entities and
// queries.
#include <gtest/gtest.h>

#include "tessory/common/stringdictionary.h"
#include "zeptractrl/session/tests/sessiontest.h"

using namespace sessiontest;
using Events = std::vector<std::string>;

namespace {

constexpr uint32_t WrappersIp(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}
// The same end point that Open's address names. Setting it on that channel is therefore no change,
// while for a channel opened through a station it is the first end point of its own.
constexpr ModeEndPoint kServer{EPM_TCP, WrappersIp(10, 0, 0, 5), 8000};

// Seconds west of UTC, so a zone to the east is negative. The clock functions read both globals at
// each call, which lets a test move time in the middle of its run; a test that depends on a value
// sets it itself.
int32_t g_west = 0;
int64_t g_now = 0;

class Wrappers : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    GetProgramClock() = ProgramClock{[] { return g_now; }, [] { return g_west; }};
  }
  void TearDown() override {
    ResetProgramClock();
    SessionTest::TearDown();
  }
  // A C= address carries no channel id, so the wrapper goes by the placeholder TempID000001 that
  // the event checks expect. Opening it also starts the information, playbill and now-status
  // queries on the new kernel channel, and the tests pick these up at index 0.
  CChannelWrapper* Open() {
    CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000");
    // ASSERT_NE would not compile here, as it returns without a value from a function that has to
    // return one.
    EXPECT_NE(w, nullptr);
    return w;
  }
};

TEST_F(Wrappers, AWrapperWithoutRecordHasNothing) {
  CQKPtr<CChannelWrapper> w = CChannelWrapper::Create();
  EXPECT_EQ(w->GetId(), nullptr);
  EXPECT_EQ(w->GetName(), nullptr);
  EXPECT_EQ(w->GetEndPoint(), kNullModeEndPoint);
  EXPECT_FALSE(w->HasEndPoint());
  EXPECT_EQ(w->GetEntity(), nullptr);
  // -1 means that there is no record at all; a record without a link dictionary gives 0, as
  // AttributesAndLinks checks.
  EXPECT_EQ(w->GetLinkCount(), -1);
  EXPECT_EQ(w->GetLinkKey(0), nullptr);
  EXPECT_EQ(w->GetAttribute(L"Language"), nullptr);
  EXPECT_EQ(w->GetCurrentProgram(), -1);
  EXPECT_EQ(w->GetClientCount(), 0u);
  // Without a session no record can be made.
  EXPECT_FALSE(w->SetId(L"A"));
  // It answers IQKUnknown only.
  CQKPtr<IQKUnknown> u;
  EXPECT_EQ(w->QueryInterface(IQKUnknown::Iid(), u.PutVoid()), S_OK);
  CQKPtr<IChannel> c;
  EXPECT_EQ(w->QueryInterface(IChannel::Iid(), c.PutVoid()), E_NOINTERFACE);
}

TEST_F(Wrappers, AChangedEndPointRemakesTheKernelChannel) {
  CChannelWrapper* w = Open();
  ASSERT_EQ(kernel.channels.size(), 1u);
  w->SetEndPoint(kServer);  // unchanged: nothing happens
  EXPECT_EQ(kernel.channels.size(), 1u);
  const ModeEndPoint moved{EPM_TCP, WrappersIp(10, 0, 0, 6), 8000};
  w->SetEndPoint(moved);
  ASSERT_EQ(kernel.channels.size(), 2u);
  // The fake keeps closed channels in its list, so the old one can still be inspected at index 0.
  EXPECT_EQ(KernelChannel(0).closes, 1);
  EXPECT_EQ(KernelChannel(0).infoQueries[0]->stops, 1);  // the queries of the old channel ended
  EXPECT_EQ(KernelChannel(0).playbillQueries[0]->stops, 1);
  // The move ends the information query and starts no new one on the second channel; the caller
  // has to ask again.
  EXPECT_FALSE(w->HasInfoQuery());
  // The cast through IChannel settles which IQKUnknown base is compared, because two bases of one
  // object can have different addresses.
  EXPECT_EQ(w->GetEntity(), static_cast<IQKUnknown*>(static_cast<IChannel*>(kernel.channels[1].Get())));
  // No mode: no entity.
  w->SetEndPoint(ModeEndPoint{EPM_NONE, WrappersIp(10, 0, 0, 6), 8000});
  EXPECT_EQ(KernelChannel(1).closes, 1);
  EXPECT_EQ(w->GetEntity(), nullptr);
  EXPECT_EQ(kernel.channels.size(), 2u);
}

TEST_F(Wrappers, TheLastReleaseEndsQueriesAndClosesTheChannel) {
  CChannelWrapper* w = Open();
  // Open hands out a plain pointer that holds no reference, so w must not be used after this call.
  // The checks below read the fake kernel only.
  session->RemoveChannel(w->GetId());
  ASSERT_EQ(kernel.channels.size(), 1u);
  EXPECT_EQ(KernelChannel(0).closes, 1);
  EXPECT_EQ(KernelChannel(0).infoQueries[0]->stops, 1);
  EXPECT_EQ(KernelChannel(0).nowStatusQueries[0]->stops, 1);
}

TEST_F(Wrappers, ProgramListFromThePlaybill) {
  // Local time is UTC minus this value: the Film entry at 39600 is stored as 39600 + 3600 = 43200.
  g_west = -3600;  // one hour east
  CChannelWrapper* w = Open();
  fake::PlaybillQuery& q = *KernelChannel(0).playbillQueries[0];
  q.Answer({{L"News", 36000}, {L"Film", 39600}, {L"Late", 43200}});
  session->Poll();
  // The value after the id is the result: 0 for an answer, -1 for a failure.
  EXPECT_EQ(sink.Take(), (Events{"playbill:TempID000001:0"}));
  ASSERT_EQ(w->GetPrograms().size(), 3u);
  EXPECT_EQ(w->GetPrograms()[1].title, L"Film");
  EXPECT_EQ(w->GetPrograms()[1].start, 39600 + 3600);
  // An answered query is finished with: the wrapper lets go of it and stops it once, although it
  // has already delivered.
  EXPECT_FALSE(w->HasPlaybillQuery());
  EXPECT_EQ(q.stops, 1);
  // 11:30 UTC is 12:30 in the zone: the third entry (12:00 UTC) has not begun.
  g_now = 41400;
  ProgramEntry now;
  // Now is 41400 + 3600 = 45000 in local time, between the stored starts 43200 and 46800, hence
  // index 1.
  EXPECT_EQ(w->GetCurrentProgram(&now), 1);
  EXPECT_EQ(now.title, L"Film");
  // 32400 + 3600 = 36000 lies before the first stored start, 39600, so nothing is on yet.
  g_now = 32400;
  EXPECT_EQ(w->GetCurrentProgram(), -1);
  // 46800 + 3600 = 50400 is past the last start. The list holds no end times, so the last entry
  // stays current.
  g_now = 46800;
  EXPECT_EQ(w->GetCurrentProgram(), 2);
}

TEST_F(Wrappers, QueryFailuresAreReportedAndKeepTheWrapper) {
  CChannelWrapper* w = Open();
  // The queries fail in another order than the one expected below: reports follow the order in
  // which the poll visits the queries, not the order of the failures.
  KernelChannel(0).playbillQueries[0]->Fail();
  KernelChannel(0).nowStatusQueries[0]->Fail();
  KernelChannel(0).infoQueries[0]->Fail();
  session->Poll();
  EXPECT_EQ(sink.Take(), (Events{"info:TempID000001:-1", "playbill:TempID000001:-1", "nowstatus:TempID000001:-1"}));
  EXPECT_FALSE(w->HasInfoQuery());
  EXPECT_FALSE(w->HasPlaybillQuery());
  EXPECT_FALSE(w->HasNowStatusQuery());
  EXPECT_EQ(session->FindChannelById(L"TempID000001"), w);
  EXPECT_TRUE(kernel.stations.empty());  // no station: no second chance
}

TEST_F(Wrappers, ClientCount) {
  CChannelWrapper* w = Open();
  fake::NowStatusQuery& q = *KernelChannel(0).nowStatusQueries[0];
  q.count = 12;  // readable while the query runs
  EXPECT_EQ(w->GetClientCount(), 12u);
  q.Answer(37);
  // The answer of 37 has arrived in the fake, but the wrapper takes it over only in Poll. Until
  // then the 12 from the earlier read stands.
  EXPECT_EQ(w->GetClientCount(), 12u);  // stored once read
  session->Poll();
  EXPECT_EQ(sink.Take(), (Events{"nowstatus:TempID000001:0"}));
  EXPECT_EQ(w->GetClientCount(), 37u);
  ASSERT_TRUE(w->StartNowStatusQuery());
  EXPECT_EQ(KernelChannel(0).nowStatusQueries.size(), 2u);
  ASSERT_TRUE(w->StartNowStatusQuery());  // a restart ends the running one
  EXPECT_EQ(KernelChannel(0).nowStatusQueries[1]->stops, 1);
}

TEST_F(Wrappers, AFailedInformationQueryGetsASecondChanceThroughTheStation) {
  CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|CH7");
  // With its own kernel channel the wrapper sends StartInfoQuery there first; the station is still
  // known from the S= address and serves as the fallback.
  w->SetEndPoint(kServer);  // now it has a kernel channel of its own
  ASSERT_TRUE(w->StartInfoQuery());
  KernelChannel(0).infoQueries[0]->Fail();
  session->Poll();
  // The failure is reported at once and the same poll starts the station lookup. One request can
  // thus give a sink -1 and later 0.
  EXPECT_EQ(sink.Take(), (Events{"info:CH7:-1"}));
  ASSERT_EQ(KernelStation(0).lookups.size(), 1u);
  EXPECT_EQ(KernelStation(0).lookups[0]->ids, (std::vector<std::wstring>{L"CH7"}));
  KernelStation(0).lookups[0]->Answer({{L"CH7", kServer}});
  session->Poll();
  EXPECT_EQ(sink.Take(), (Events{"info:CH7:0"}));
  EXPECT_TRUE(w->IsInformationReady());
  EXPECT_EQ(KernelStation(0).lookups.size(), 1u);
}

TEST_F(Wrappers, WithoutAKernelChannelTheInformationQueryAsksTheStation) {
  CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|CH7");
  // Playbill and now-status come from a kernel channel alone, so without one they refuse to start.
  // Only the information query can go through the station.
  EXPECT_FALSE(w->StartPlaybillQuery());
  EXPECT_FALSE(w->StartNowStatusQuery());
  EXPECT_TRUE(w->StartInfoQuery());
  CStationWrapper* station = w->GetStation();
  EXPECT_TRUE(station->IsLookingUp(w));
  // A second lookup for the channel replaces the first.
  EXPECT_TRUE(w->StartInfoQuery());
  ASSERT_EQ(KernelStation(0).lookups.size(), 2u);
  EXPECT_EQ(KernelStation(0).lookups[0]->stops, 1);
  EXPECT_EQ(station->LookupCount(), 1u);
  station->CancelLookup(w);
  EXPECT_EQ(station->LookupCount(), 0u);
  EXPECT_EQ(KernelStation(0).lookups[1]->stops, 1);
  // A query that will not start leaves nothing behind.
  KernelStation(0).lookups.clear();
}

TEST_F(Wrappers, AttributesAndLinks) {
  CChannelWrapper* w = Open();
  CQKPtr<IStringDictionary> attributes;
  CQKPtr<IStringDictionary> links;
  ASSERT_EQ(CreateStringDictionary(attributes.Put()), S_OK);
  ASSERT_EQ(CreateStringDictionary(links.Put()), S_OK);
  attributes->Set(L"Language", L"English");
  links->Set(L"Home", L"http://example.invalid/");
  links->Set(L"Mail", L"mailto:x@example.invalid");
  // Compare -1 for a wrapper that has no record.
  EXPECT_EQ(w->GetLinkCount(), 0);  // a record without dictionaries
  w->GetInformation()->SetAttributes(attributes.Get());
  w->GetInformation()->SetLinks(links.Get());
  EXPECT_STREQ(w->GetAttribute(L"Language"), L"English");
  EXPECT_EQ(w->GetAttribute(L"Provider"), nullptr);
  EXPECT_EQ(w->GetAttribute(nullptr), nullptr);
  ASSERT_EQ(w->GetLinkCount(), 2);
  EXPECT_STREQ(w->GetLinkKey(1), L"Mail");
  EXPECT_STREQ(w->GetLinkValue(0), L"http://example.invalid/");
  // An index past either end gives null, so a caller may walk the links until null comes back.
  EXPECT_EQ(w->GetLinkKey(2), nullptr);
  EXPECT_EQ(w->GetLinkValue(-1), nullptr);
}

TEST_F(Wrappers, ALookupCancelledByAnEarlierHandlerReportsNothing) {
  // The first channel's report cancels the second channel's lookup.
  struct Cancelling : RecordingSink {
    CStationWrapper* station = nullptr;
    CChannelWrapper* other = nullptr;
    void OnChannelInfo(CChannelWrapper* c, int32_t r) override {
      RecordingSink::OnChannelInfo(c, r);
      // The test on c keeps a report for the second channel from cancelling itself. If the
      // cancelled lookup still reported, its event would therefore show up in the list below.
      if (c != other) station->CancelLookup(other);
    }
  } cancelling;
  CChannelWrapper* a = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|A");
  CChannelWrapper* b = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|B");
  a->SetSink(&cancelling);
  b->SetSink(&cancelling);
  CStationWrapper* station = a->GetStation();
  // The handler uses station without a null check, so it has to be set before the poll that
  // reports.
  cancelling.station = station;
  ASSERT_TRUE(station->LookUpChannel(a));
  ASSERT_TRUE(station->LookUpChannel(b));
  // Both answered; the map is ordered by wrapper address, so order the
  // cancelling one first.
  CChannelWrapper* first = std::less<CChannelWrapper*>()(a, b) ? a : b;
  CChannelWrapper* second = first == a ? b : a;
  cancelling.other = second;
  // Both answers are in before the single poll, so the second lookup is complete, not merely
  // pending, when the first report cancels it. The poll has to cope with an entry that vanishes
  // while it works through the lookups.
  for (auto& q : KernelStation(0).lookups) q->Answer({{q->ids[0], kServer}});
  session->Poll();
  EXPECT_EQ(cancelling.Take(), (Events{"info:" + IdText(first) + ":0"}));
  EXPECT_TRUE(first->IsInformationReady());
  EXPECT_FALSE(second->IsInformationReady());
  EXPECT_EQ(station->LookupCount(), 0u);
}

}  // namespace
