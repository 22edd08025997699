// The session's wrapper maps: registration, placeholders, merging, and
// channel addresses resolved into wrappers.
#include <gtest/gtest.h>

#include <algorithm>

#include "zeptractrl/session/tests/sessiontest.h"

using namespace sessiontest;
using Events = std::vector<std::string>;

namespace {

constexpr uint32_t RegistryIp(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}
constexpr ModeEndPoint kRegistryServer{EPM_TCP, RegistryIp(10, 0, 0, 5), 8000};

// Copies the ids as text in the order the session lists them, so one comparison checks content,
// count and order.
std::vector<std::wstring> Ids(const std::vector<CQKPtr<CChannelWrapper>>& wrappers) {
  std::vector<std::wstring> ids;
  for (const auto& w : wrappers) ids.push_back(w->GetId());
  return ids;
}

using Registry = SessionTest;

TEST_F(Registry, TheSameChannelAddressTwiceGivesTheSameWrapper) {
  CChannelWrapper* first = session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000");
  ASSERT_NE(first, nullptr);
  // The address names only an end point, so registration has to supply an id, and the first one
  // counted is 000001.
  EXPECT_STREQ(first->GetId(), L"TempID000001");
  EXPECT_EQ(first->GetSink(), &sink);
  // Registered under a placeholder, its three queries run.
  ASSERT_EQ(kernel.channels.size(), 1u);
  EXPECT_EQ(KernelChannel(0).infoQueries.size(), 1u);
  EXPECT_EQ(KernelChannel(0).playbillQueries.size(), 1u);
  EXPECT_EQ(KernelChannel(0).nowStatusQueries.size(), 1u);
  EXPECT_EQ(KernelChannel(0).infoQueries[0]->starts, 1);

  // Scheme, path and key are matched without regard to case. The second open builds a wrapper with
  // a kernel channel of its own, registration then finds the first wrapper by its end point and
  // returns that one. This is why two kernel channels exist below but just one wrapper.
  CChannelWrapper* second = session->OpenChannelUrl(L"zeptra://live/c=TCP:10.0.0.5:8000");
  EXPECT_EQ(second, first);
  EXPECT_EQ(Ids(session->Channels()), (std::vector<std::wstring>{L"TempID000001"}));
  // The dropped wrapper's kernel channel was closed with it.
  ASSERT_EQ(kernel.channels.size(), 2u);
  EXPECT_EQ(KernelChannel(1).closes, 1);
  EXPECT_EQ(KernelChannel(0).closes, 0);
}

TEST_F(Registry, ARefusedAddressRegistersNothing) {
  // In turn: no text, a transport without host and port, a station address with no channel id
  // after a bar, and a foreign scheme. Each must be turned down before a wrapper, station or
  // kernel channel comes into being.
  for (const wchar_t* text : {L"", L"ZEPTRA://LIVE/C=TCP", L"ZEPTRA://LIVE/S=TCP:1.2.3.4:80", L"http://x/"}) {
    EXPECT_EQ(session->OpenChannelUrl(text), nullptr) << text;
  }
  EXPECT_EQ(session->OpenChannelUrl(nullptr), nullptr);
  EXPECT_TRUE(session->Channels().empty());
  EXPECT_TRUE(session->Stations().empty());
  EXPECT_TRUE(kernel.channels.empty());
}

TEST_F(Registry, ThePlaceholderGivesWayToTheRealId) {
  CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000");
  // The answer takes effect in the Poll that follows. The wrapper is then renamed in place, so the
  // pointer w held by a caller stays good while the list changes from TempID000001 to CH7.
  KernelChannel(0).infoQueries[0]->Answer(L"CH7", kRegistryServer, L"Seven");
  session->Poll();
  EXPECT_EQ(Ids(session->Channels()), (std::vector<std::wstring>{L"CH7"}));
  EXPECT_EQ(session->FindChannelById(L"CH7"), w);
  EXPECT_STREQ(w->GetName(), L"Seven");
  EXPECT_TRUE(w->IsInformationReady());
  EXPECT_EQ(sink.Take(), (Events{"info:CH7:0"}));
  // The same end point: the kernel channel is kept.
  EXPECT_EQ(kernel.channels.size(), 1u);
  // Once answered, the info query is stopped and let go, so it cannot deliver the same record
  // again.
  EXPECT_FALSE(w->HasInfoQuery());
  EXPECT_EQ(KernelChannel(0).infoQueries[0]->stops, 1);
}

TEST_F(Registry, APlaceholderMergesIntoTheWrapperThatHasTheRealId) {
  // A station address gives the channel an id but no end point, so CH7 is known here before anyone
  // knows where it is served.
  CChannelWrapper* known = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|CH7");
  ASSERT_NE(known, nullptr);
  // Held by the test because the merge takes this wrapper out of the session's list.
  CQKPtr<CChannelWrapper> placeholder(session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000"));
  ASSERT_STREQ(placeholder->GetId(), L"TempID000001");
  ASSERT_TRUE(session->PlayChannel(placeholder.Get()));
  fake::Channel& kernelChannel = KernelChannel(0);
  kernelChannel.infoQueries[0]->Answer(L"CH7", kRegistryServer);
  // The new play state and the info answer are both waiting for the same Poll. The state is
  // reported first, while the wrapper still has its placeholder id, which is why the events begin
  // with connecting:TempID000001.
  LastPlay().state = PLAYADV_CONNECTING;
  session->Poll();

  EXPECT_EQ(session->FindChannelById(L"CH7"), known);
  EXPECT_EQ(session->Channels().size(), 1u);
  // The play was started on the placeholder, so the current channel has to move to the surviving
  // wrapper along with the record.
  EXPECT_EQ(session->GetCurrentChannel(), known);
  EXPECT_EQ(known->GetEndPoint(), kRegistryServer);
  EXPECT_TRUE(known->IsInformationReady());
  // The merge fills in the end point without cutting the link to the station the channel was
  // opened through.
  EXPECT_EQ(known->GetStation(), session->Stations()[0].Get());
  // The placeholder (renamed already) is superseded; the known wrapper and
  // then the placeholder report the record.
  EXPECT_EQ(sink.Take(), (Events{"connecting:TempID000001", "superseded:CH7:0", "info:CH7:0", "info:CH7:0"}));
  EXPECT_EQ(session->GetPlayChannelAdv(), &LastPlay());  // the play goes on
}

TEST_F(Registry, ARealIdDisplacesTheWrapperFoundByEndPoint) {
  CQKPtr<CChannelWrapper> placeholder(session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000"));
  ASSERT_TRUE(session->PlayChannel(placeholder.Get()));
  // Built by hand and not yet registered: CH9 matches no id in the session, but its end point
  // matches the placeholder that is playing.
  CQKPtr<CChannelWrapper> named = CChannelWrapper::Create();
  named->AttachSession(session.get());
  named->SetId(L"CH9");
  named->SetEndPoint(kRegistryServer);
  // A real id outranks a placeholder, so here the newcomer stays and the registered wrapper
  // leaves. Compare the first test, where neither had a real id and the older one was kept.
  EXPECT_EQ(session->RegisterChannel(named.Get()), named.Get());
  EXPECT_EQ(Ids(session->Channels()), (std::vector<std::wstring>{L"CH9"}));
  EXPECT_EQ(session->GetCurrentChannel(), named.Get());
  EXPECT_EQ(sink.Take(), (Events{"superseded:TempID000001:0", "info:CH9:0"}));
  // The test never sets a sink on this wrapper; registration hands it the session's.
  EXPECT_EQ(named->GetSink(), &sink);
}

TEST_F(Registry, KnownIdTakesTheNewcomersNameAndEndPoint) {
  CChannelWrapper* known = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|CH7");
  CQKPtr<CChannelWrapper> w = CChannelWrapper::Create();
  w->AttachSession(session.get());
  w->SetId(L"CH7");
  w->SetEndPoint(kRegistryServer);
  // The newcomer's record (id and end point) goes to the known wrapper.
  EXPECT_EQ(session->RegisterChannel(w.Get()), known);
  EXPECT_EQ(known->GetEndPoint(), kRegistryServer);
  // This one has an id and a name but no end point, so it can be matched by id alone. The known
  // wrapper keeps its identity and takes over the name.
  CQKPtr<CChannelWrapper> v = CChannelWrapper::Create();
  v->AttachSession(session.get());
  CQKPtr<IChannelInformation> info;
  session->GetFactory()->CreateChannelInformation(info.Put());
  info->SetId(L"CH7");
  info->SetName(L"Renamed");
  v->SetInformation(info.Get());
  EXPECT_EQ(session->RegisterChannel(v.Get()), known);
  EXPECT_STREQ(known->GetName(), L"Renamed");
  EXPECT_EQ(session->Channels().size(), 1u);
}

TEST_F(Registry, AStationAddressWhoseChannelIsKnownReturnsIt) {
  CChannelWrapper* w = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|abc");
  ASSERT_NE(w, nullptr);
  // The channel id after the bar is put in upper case, so abc and ABC lead to the same wrapper.
  EXPECT_STREQ(w->GetId(), L"ABC");
  EXPECT_FALSE(w->HasEndPoint());
  EXPECT_TRUE(kernel.channels.empty());  // no end point, no kernel channel
  ASSERT_EQ(session->Stations().size(), 1u);
  CStationWrapper* station = session->Stations()[0].Get();
  // The address gives the station only an end point, so the station gets a placeholder while its
  // channel has a real id.
  EXPECT_STREQ(station->GetId(), L"TempID000001");
  EXPECT_EQ(w->GetStation(), station);
  EXPECT_EQ(station->GetEndPoint(), (ModeEndPoint{EPM_TCP, RegistryIp(10, 0, 0, 9), 80}));

  // The station is found by its end point and the channel by its id, so nothing new is made on
  // either side.
  EXPECT_EQ(session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|ABC"), w);
  EXPECT_EQ(session->Stations().size(), 1u);
  EXPECT_EQ(kernel.stations.size(), 1u);
  EXPECT_TRUE(station->LookupCount() == 0);
}

TEST_F(Registry, ChannelsWithoutEndPointDoNotDisplaceEachOther) {
  // A and B both have the null end point. If that counted as an address in the lookup, registering
  // B would find A and push it out.
  CChannelWrapper* a = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|A");
  CChannelWrapper* b = session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(Ids(session->Channels()), (std::vector<std::wstring>{L"A", L"B"}));
  EXPECT_TRUE(sink.Take().empty());
  EXPECT_EQ(session->FindChannelByEndPoint(kNullModeEndPoint), nullptr);
}

TEST_F(Registry, PlaceholderCountersAreSeparateForChannelsAndStations) {
  session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000");
  session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|X");
  session->OpenChannelUrl(L"ZEPTRA://LIVE/C=TCP:10.0.0.6:8000");
  session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.10:80|Y");
  // The list runs in id order and not in the order of opening: X was opened second but comes
  // third, after TempID000002.
  EXPECT_EQ(Ids(session->Channels()), (std::vector<std::wstring>{L"TempID000001", L"TempID000002", L"X", L"Y"}));
  std::vector<std::wstring> stations;
  for (const auto& s : session->Stations()) stations.push_back(s->GetId());
  EXPECT_EQ(stations, (std::vector<std::wstring>{L"TempID000001", L"TempID000002"}));
}

TEST_F(Registry, StationRegistrationRules) {
  const ModeEndPoint ep{EPM_TCP, RegistryIp(10, 0, 0, 9), 80};
  // Makes unregistered stations that all share one end point. A null id leaves the station
  // unnamed, so registration must choose a placeholder.
  auto make = [&](const wchar_t* id) {
    CQKPtr<CStationWrapper> s = CStationWrapper::Create();
    s->AttachSession(session.get());
    if (id) s->SetId(id);
    s->SetEndPoint(ep);
    return s;
  };
  CQKPtr<CStationWrapper> first = make(nullptr);
  EXPECT_EQ(session->RegisterStation(first.Get()), first.Get());
  EXPECT_STREQ(first->GetId(), L"TempID000001");
  CQKPtr<CStationWrapper> again = make(nullptr);
  EXPECT_EQ(session->RegisterStation(again.Get()), first.Get());  // found by end point
  CQKPtr<CStationWrapper> named = make(L"ST1");
  EXPECT_EQ(session->RegisterStation(named.Get()), named.Get());  // a real id displaces it
  ASSERT_EQ(session->Stations().size(), 1u);
  EXPECT_EQ(session->FindStationById(L"ST1"), named.Get());
  EXPECT_EQ(session->FindStationByEndPoint(ep), named.Get());
  // No end point is set, so only the id ST1 can match. The registered station is returned and
  // takes the newcomer's name.
  CQKPtr<CStationWrapper> sameId = CStationWrapper::Create();
  sameId->AttachSession(session.get());
  sameId->SetId(L"ST1");
  sameId->SetName(L"Station one");
  EXPECT_EQ(session->RegisterStation(sameId.Get()), named.Get());
  EXPECT_STREQ(named->GetName(), L"Station one");
  session->RemoveStation(L"ST1");
  EXPECT_TRUE(session->Stations().empty());
}

TEST_F(Registry, AStationPlaceholderGivesWayToTheRealId) {
  session->OpenChannelUrl(L"ZEPTRA://LIVE/S=TCP:10.0.0.9:80|A");
  CStationWrapper* station = session->Stations()[0].Get();
  CQKPtr<IStationInformation> info;
  session->GetFactory()->CreateStationInformation(info.Put());
  info->SetId(L"ST7");
  const ModeEndPoint ep{EPM_TCP, RegistryIp(10, 0, 0, 9), 80};
  info->SetEndPoint(&ep);
  // Adopting a record with a real id must also move the station's entry in the session: ST7 finds
  // it afterwards and the placeholder id no longer does.
  station->AdoptInformation(info.Get());
  EXPECT_EQ(session->FindStationById(L"ST7"), station);
  EXPECT_EQ(session->FindStationById(L"TempID000001"), nullptr);
  EXPECT_EQ(station->GetInformation(), info.Get());
  EXPECT_EQ(kernel.stations.size(), 1u);  // the end point is unchanged
}

}  // namespace

namespace {

// Two channel servers that give their channels the same id: a new address
// plays afresh. The play that enters the second server keeps its kernel
// channel (closing it would cut the entry and its leave), the wrapper of
// the first server gives way, and back to the first address is a fresh
// start again.
TEST_F(Registry, TheSameIdAtAnotherServerIsPlayedAfresh) {
  constexpr ModeEndPoint kOther{EPM_TCP, RegistryIp(10, 0, 0, 6), 8000};
  const struct {
    const wchar_t* url;
    ModeEndPoint server;
  } rounds[] = {{L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000", kRegistryServer},
                {L"ZEPTRA://LIVE/C=TCP:10.0.0.6:8000", kOther},
                {L"ZEPTRA://LIVE/C=TCP:10.0.0.5:8000", kRegistryServer}};
  // Only compared, never dereferenced, since the session may release the wrapper once a later
  // round supersedes it.
  CChannelWrapper* before = nullptr;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    session->Stop();
    // Held by the session alone, as the bar leaves it.
    CChannelWrapper* w = session->OpenChannelUrl(rounds[i].url);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w, before) << "a wrapper of another server was reused";
    ASSERT_TRUE(session->PlayChannel(w));
    // Opening the address made the newest kernel channel. The check below confirms that the play
    // uses it and not another one.
    const size_t made = kernel.channels.size() - 1;
    fake::Channel& entered = KernelChannel(made);
    ASSERT_EQ(LastPlay().channel.Get(), static_cast<IChannel*>(&entered));
    // Drops the events of opening and starting, so that the later checks see only what Poll
    // reports.
    sink.Take();
    entered.infoQueries.back()->Answer(L"demo", rounds[i].server, L"Demo");
    LastPlay().state = PLAYADV_CONNECTING;
    session->Poll();
    EXPECT_EQ(entered.closes, 0) << "the kernel channel being entered was closed";
    // From the second round on, demo already belongs to the other server's wrapper. In the CH7
    // merge the known wrapper had no end point and survived; here it has a different one, so the
    // wrapper being entered takes the id and the old one goes.
    ASSERT_EQ(session->FindChannelById(L"demo"), w);
    EXPECT_EQ(session->GetCurrentChannel(), w);
    EXPECT_EQ(w->GetEndPoint(), rounds[i].server);
    EXPECT_EQ(session->Channels().size(), 1u);
    const Events events = sink.Take();
    EXPECT_NE(std::find(events.begin(), events.end(), "info:demo:0"), events.end());
    // The first round has no earlier wrapper to push out.
    if (i > 0) {
      EXPECT_NE(std::find(events.begin(), events.end(), "superseded:demo:0"), events.end())
          << "the other server's wrapper gave way";
    }
    before = w;
  }
}

}  // namespace
