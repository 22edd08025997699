// The station getters against the fake station server over the real
// transport on loopback: the station's information, the paged station and
// channel lists (through two pages to the end), the special channels by
// id; refused, foreign, cut and unanswered exchanges end in state 0 with
// neither result nor cursor.
#include <string>
#include <vector>

#include "platform/win32/tick.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/query/stationgetters.h"
#include "stravon/query/stationreaders.h"
#include "stravon/query/tests/queryfixture.h"

using namespace fakeservers;
using namespace querytest;

namespace {

void AddPair(CKeyValueListRecord* list, const wchar_t* key, const wchar_t* value) {
  CKeyValueRecord& pair = list->Pairs.Add();
  pair.Key.SetText(key);
  pair.Value.SetText(value);
}

// Gives each member that the channel tests read back a value other than zero, so a member the
// reader skipped shows as 0 or null. The server value is the port plus one: port 7000 gives 7001,
// which tells the two apart.
void FillChannelEntry(CChannelEntryRecord* entry, const wchar_t* id, uint16_t port) {
  entry->EndPoint.Set(ModeEndPoint{EPM_TCP, 0x0A000001u, port});
  entry->ServerValue.Set(port + 1u);
  entry->EntryFlag.Set(4);
  entry->Info.Id.SetText(id);
  entry->Info.Name.SetText(std::wstring(L"name of ") + id);
  entry->Info.InfoValue.Set(70);
  ChannelRecord record{};
  record.block[0] = 0x11;
  entry->Info.ChannelRecord.Set(record);
  AddPair(&entry->Info.Attributes, L"lang", L"de");
  entry->Info.InfoFlag.Set(2);
}

// Entries are numbered by port from 5000 in the order of the ids, and the server value repeats the
// port: s1, s2 gives s1 with 5000 and s2 with 5001. Each entry's home link holds its own id, so a
// test can tell which entry a dictionary came from.
Bytes StationsPage(std::vector<const wchar_t*> ids, uint32_t next) {
  CGetStationsResponse answer;
  uint16_t port = 5000;
  for (const wchar_t* id : ids) {
    CStationEntryRecord& entry = answer.Stations.Add();
    entry.EndPoint.Set(ModeEndPoint{EPM_TCP, 0x0A000002u, port});
    entry.ServerValue.Set(port);
    entry.Info.Id.SetText(id);
    entry.Info.Name.SetText(L"station");
    entry.Info.InfoValue.Set(9);
    AddPair(&entry.Info.Links, L"home", id);
    ++port;
  }
  answer.Next.Set(next);
  return MembersOf(answer);
}

// Ports run from 6000; port++ passes the current value on before raising it, so the first entry
// has port 6000 and server value 6001. With no ids the body has no entries but still carries the
// cursor, as an empty last page needs.
Bytes ChannelsPage(std::vector<const wchar_t*> ids, uint32_t next) {
  CGetChannelsResponse answer;
  uint16_t port = 6000;
  for (const wchar_t* id : ids) FillChannelEntry(&answer.Channels.Add(), id, port++);
  answer.Next.Set(next);
  return MembersOf(answer);
}

// Asks each item for IInformationBase, so it works on station and channel lists alike. One item
// without that interface empties the whole result, which then differs from the ids a test expects.
// The id is copied into the wstring while info still holds the object, and it must not be null.
std::vector<std::wstring> IdsOf(IObjectList* list) {
  std::vector<std::wstring> ids;
  int32_t count = 0;
  list->GetCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    CQKPtr<IInformationBase> info;
    if (FAILED(list->GetAt(i, IInformationBase::Iid(), info.PutVoid()))) return {};
    const wchar_t* id = nullptr;
    info->GetId(&id);
    ids.emplace_back(id);
  }
  return ids;
}

// The last request of `code` the server saw, read as `Request`.
template <class Request>
bool LastRequest(CFakeKernelServer* server, uint16_t code, Request* request) {
  // Each matching request overwrites both the flag and the record, so the return value speaks for
  // the last match alone: false when there was none or when its body did not read. Callers may
  // pass a record that already holds an earlier request.
  bool found = false;
  for (const SeenRequest& seen : server->Seen())
    if (seen.code == code) found = request->ReadFrom(seen.body.data(), seen.body.size());
  return found;
}

// The result is put together from three places: id, name and dictionaries from the answer, the
// server value from the station handshake, and the end point from the station the core was set up
// with.
TEST_F(Getters, StationInfoAnswered) {
  CGetStationInfoResponse answer;
  answer.Info.Id.SetText(L"st-1");
  answer.Info.Name.SetText(L"Station One");
  answer.Info.InfoValue.Set(5);
  AddPair(&answer.Info.Attributes, L"a", L"1");
  server->SetAnswerBody(kGetStationInfoCode, MembersOf(answer));
  CQKPtr<IGetStationInfo> getter;
  ASSERT_EQ(S_OK, CreateGetStationInfo(station.Get(), source.Get(), getter.Put()));
  EXPECT_TRUE(getter.Query<IAsyncProcBase>());
  EXPECT_EQ(E_NOINTERFACE, getter->Unused1());
  CQKPtr<IStationInformation> result;
  EXPECT_EQ(E_UNEXPECTED, getter->GetResult(result.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  EXPECT_EQ(1u, server->SeenCount(kGetStationInfoCode));
  // An answered getter has already given its handshake use back, without a call to Stop.
  EXPECT_EQ(0u, stationSession->HandshakeUseCount());
  ASSERT_EQ(S_OK, getter->GetResult(result.Put()));
  const wchar_t* text = nullptr;
  result->GetId(&text);
  EXPECT_STREQ(L"st-1", text);
  result->GetName(&text);
  EXPECT_STREQ(L"Station One", text);
  uint32_t value = 0;
  result->GetServerValue(&value);
  EXPECT_EQ(0x5E5Eu, value);  // the station handshake answer's first member
  ModeEndPoint at = kNullModeEndPoint;
  result->GetEndPoint(&at);
  EXPECT_EQ(server->Port(), at.port);  // the station's own end point
  CQKPtr<IStringDictionary> attributes;
  CQKPtr<IStringDictionary> links;
  result->GetAttributes(attributes.Put());
  result->GetLinks(links.Put());
  // The answer carries no links, yet the dictionary exists and is empty rather than null.
  ASSERT_TRUE(attributes && links);
  EXPECT_STREQ(L"1", attributes->Get(L"a"));
  EXPECT_EQ(0, links->GetCount());

  CQKPtr<IGetStationInfo> clone;
  ASSERT_EQ(S_OK, getter->Clone(clone.Put()));
  uint32_t state = 0;
  clone->GetState(&state);
  EXPECT_EQ(ASYNCPROC_READY, state);
}

// The first page's cursor drives the second: start 0 and count 2 bring s1, s2 and next 2, so
// CreateNext builds a getter with start 2 and the same count 2. The second page answers
// 0xFFFFFFFF, which GetNext hands out unchanged as the end mark.
TEST_F(Getters, StationsPagedToTheEnd) {
  server->SetAnswerBody(kGetStationsCode, StationsPage({L"s1", L"s2"}, 2));
  CQKPtr<IGetStations> first;
  ASSERT_EQ(S_OK, CreateGetStations(station.Get(), source.Get(), first.Put()));
  uint32_t next = 0;
  CQKPtr<IGetStations> none;
  EXPECT_EQ(E_UNEXPECTED, first->GetNext(&next));
  EXPECT_EQ(E_UNEXPECTED, first->CreateNext(none.Put()));
  first->SetStart(0);
  first->SetCount(2);
  ASSERT_EQ(S_OK, first->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(first.Get()));
  CGetStationsRequest request;
  ASSERT_TRUE(LastRequest(server.Get(), kGetStationsCode, &request));
  EXPECT_EQ(0u, request.Start.Get());
  EXPECT_EQ(2u, request.Count.Get());
  CQKPtr<IObjectList> page;
  ASSERT_EQ(S_OK, first->GetResult(page.Put()));
  EXPECT_EQ((std::vector<std::wstring>{L"s1", L"s2"}), IdsOf(page.Get()));
  CQKPtr<IStationInformation> second;
  ASSERT_EQ(S_OK, page->GetAt(1, IStationInformation::Iid(), second.PutVoid()));
  ModeEndPoint at = kNullModeEndPoint;
  second->GetEndPoint(&at);
  EXPECT_EQ(5001, at.port);
  uint32_t value = 0;
  second->GetServerValue(&value);
  EXPECT_EQ(5001u, value);
  CQKPtr<IStringDictionary> links;
  second->GetLinks(links.Put());
  ASSERT_TRUE(links);
  EXPECT_STREQ(L"s2", links->Get(L"home"));
  ASSERT_EQ(S_OK, first->GetNext(&next));
  EXPECT_EQ(2u, next);

  // The last page: one entry and the end cursor.
  server->SetAnswerBody(kGetStationsCode, StationsPage({L"s3"}, 0xFFFFFFFFu));
  CQKPtr<IGetStations> last;
  ASSERT_EQ(S_OK, first->CreateNext(last.Put()));
  uint32_t state = 0;
  last->GetState(&state);
  EXPECT_EQ(ASYNCPROC_READY, state);
  ASSERT_EQ(S_OK, last->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(last.Get()));
  ASSERT_TRUE(LastRequest(server.Get(), kGetStationsCode, &request));
  EXPECT_EQ(2u, request.Start.Get());
  EXPECT_EQ(2u, request.Count.Get());
  ASSERT_EQ(S_OK, last->GetResult(page.Put()));
  EXPECT_EQ((std::vector<std::wstring>{L"s3"}), IdsOf(page.Get()));
  ASSERT_EQ(S_OK, last->GetNext(&next));
  EXPECT_EQ(0xFFFFFFFFu, next);
  EXPECT_EQ(2u, server->SeenCount(kGetStationsCode));
  EXPECT_EQ(0u, stationSession->HandshakeUseCount());
}

// Runs the channel list with its start and count left alone, then follows the cursor 1 to an empty
// page. An empty page is a success with a list of no items, not a failure.
TEST_F(Getters, ChannelsPagedToTheEnd) {
  server->SetAnswerBody(kGetChannelsCode, ChannelsPage({L"c1"}, 1));
  CQKPtr<IGetChannels> first;
  ASSERT_EQ(S_OK, CreateGetChannels(station.Get(), source.Get(), first.Put()));
  // Never set: start 0xFFFFFFFF and count 0.
  ASSERT_EQ(S_OK, first->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(first.Get()));
  CGetChannelsRequest request;
  ASSERT_TRUE(LastRequest(server.Get(), kGetChannelsCode, &request));
  EXPECT_EQ(0xFFFFFFFFu, request.Start.Get());
  EXPECT_EQ(0u, request.Count.Get());
  CQKPtr<IObjectList> page;
  ASSERT_EQ(S_OK, first->GetResult(page.Put()));
  CQKPtr<IChannelInformation> channel;
  ASSERT_EQ(S_OK, page->GetAt(0, IChannelInformation::Iid(), channel.PutVoid()));
  const wchar_t* text = nullptr;
  channel->GetName(&text);
  EXPECT_STREQ(L"name of c1", text);
  uint8_t flag = 0;
  channel->GetEntryFlag(&flag);
  EXPECT_EQ(4, flag);
  channel->GetInfoFlag(&flag);
  EXPECT_EQ(2, flag);
  ChannelRecord record{};
  channel->GetChannelRecord(&record);
  EXPECT_EQ(0x11, record.block[0]);
  CQKPtr<IStringDictionary> attributes;
  channel->GetAttributes(attributes.Put());
  ASSERT_TRUE(attributes);  // the full list takes the attributes
  EXPECT_STREQ(L"de", attributes->Get(L"lang"));

  // The second page is empty and ends the list.
  server->SetAnswerBody(kGetChannelsCode, ChannelsPage({}, 0xFFFFFFFFu));
  CQKPtr<IGetChannels> last;
  ASSERT_EQ(S_OK, first->CreateNext(last.Put()));
  ASSERT_EQ(S_OK, last->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(last.Get()));
  ASSERT_TRUE(LastRequest(server.Get(), kGetChannelsCode, &request));
  // The cursor replaces the start, while the unset count of 0 is carried over as it is.
  EXPECT_EQ(1u, request.Start.Get());
  EXPECT_EQ(0u, request.Count.Get());
  ASSERT_EQ(S_OK, last->GetResult(page.Put()));
  int32_t count = 9;
  page->GetCount(&count);
  EXPECT_EQ(0, count);
  uint32_t next = 0;
  ASSERT_EQ(S_OK, last->GetNext(&next));
  EXPECT_EQ(0xFFFFFFFFu, next);
}

// Two ids are asked for and the answer holds one: the getter still counts as answered, and the
// list has just what came back, with no gap or placeholder for the unknown id.
TEST_F(Getters, SpecialChannels) {
  CGetSpecialChannelsResponse answer;
  FillChannelEntry(&answer.Channels.Add(), L"wanted", 7000);
  server->SetAnswerBody(kGetSpecialChannelsCode, MembersOf(answer));
  CQKPtr<IGetSpecialChannels> getter;
  ASSERT_EQ(S_OK, CreateGetSpecialChannels(station.Get(), source.Get(), getter.Put()));
  EXPECT_EQ(E_NOINTERFACE, getter->Unused2());
  getter->AddChannelId(L"wanted");
  getter->AddChannelId(L"unknown");
  // Cloned after the ids are added and before Start, so the run further down shows that the clone
  // took over both ids.
  CQKPtr<IGetSpecialChannels> clone;
  ASSERT_EQ(S_OK, getter->Clone(clone.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  CGetSpecialChannelsRequest request;
  ASSERT_TRUE(LastRequest(server.Get(), kGetSpecialChannelsCode, &request));
  ASSERT_EQ(2u, request.Ids.Items.Count());
  EXPECT_STREQ(L"wanted", request.Ids.Items[0].Text.GetText());
  EXPECT_STREQ(L"unknown", request.Ids.Items[1].Text.GetText());
  CQKPtr<IObjectList> list;
  ASSERT_EQ(S_OK, getter->GetResult(list.Put()));
  EXPECT_EQ((std::vector<std::wstring>{L"wanted"}), IdsOf(list.Get()));
  CQKPtr<IChannelInformation> channel;
  ASSERT_EQ(S_OK, list->GetAt(0, IChannelInformation::Iid(), channel.PutVoid()));
  ModeEndPoint at = kNullModeEndPoint;
  channel->GetEndPoint(&at);
  EXPECT_EQ(7000, at.port);
  uint8_t flag = 0;
  channel->GetEntryFlag(&flag);
  EXPECT_EQ(4, flag);
  // Record, attributes and links are not taken from this answer.
  CQKPtr<IStringDictionary> attributes;
  channel->GetAttributes(attributes.Put());
  EXPECT_FALSE(attributes);
  ChannelRecord record{};
  // Filled with 0xFF first, so the 0 read afterwards shows that GetChannelRecord wrote to the
  // record, although the server sent 0x11.
  record.block[0] = 0xFF;
  channel->GetChannelRecord(&record);
  EXPECT_EQ(0, record.block[0]);

  // The clone asks for the same ids; a getter without ids sends an empty list.
  ASSERT_EQ(S_OK, clone->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(clone.Get()));
  ASSERT_TRUE(LastRequest(server.Get(), kGetSpecialChannelsCode, &request));
  EXPECT_EQ(2u, request.Ids.Items.Count());
  CQKPtr<IGetSpecialChannels> empty;
  ASSERT_EQ(S_OK, CreateGetSpecialChannels(station.Get(), source.Get(), empty.Put()));
  ASSERT_EQ(S_OK, empty->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(empty.Get()));
  CGetSpecialChannelsRequest bare;
  ASSERT_TRUE(LastRequest(server.Get(), kGetSpecialChannelsCode, &bare));
  EXPECT_EQ(0u, bare.Ids.Items.Count());
}

// Each of the four replies is met by three new getters, twelve failed runs in all. The answer
// bodies are whole ones, so the failure comes from the scripted reply and not from the content.
TEST_F(Getters, StationQueriesBadAnswersLeaveNothing) {
  const Reply replies[] = {Reply::kNonZeroResult, Reply::kForeignEcho, Reply::kForeignSession, Reply::kTruncated};
  server->SetAnswerBody(kGetStationsCode, StationsPage({L"s1", L"s2"}, 2));
  server->SetAnswerBody(kGetChannelsCode, ChannelsPage({L"c1", L"c2"}, 2));
  CGetStationInfoResponse info;
  info.Info.Name.SetText(L"Station One");
  server->SetAnswerBody(kGetStationInfoCode, MembersOf(info));
  for (Reply reply : replies) {
    SCOPED_TRACE(static_cast<int>(reply));
    for (uint16_t code : {kGetStationsCode, kGetChannelsCode, kGetStationInfoCode})
      server->SetScript(code, Script{reply, 6});
    CQKPtr<IGetStations> stations;
    CQKPtr<IGetChannels> channels;
    CQKPtr<IGetStationInfo> own;
    ASSERT_EQ(S_OK, CreateGetStations(station.Get(), source.Get(), stations.Put()));
    ASSERT_EQ(S_OK, CreateGetChannels(station.Get(), source.Get(), channels.Put()));
    ASSERT_EQ(S_OK, CreateGetStationInfo(station.Get(), source.Get(), own.Put()));
    ASSERT_EQ(S_OK, stations->Start());
    ASSERT_EQ(S_OK, channels->Start());
    ASSERT_EQ(S_OK, own->Start());
    EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(stations.Get()));
    EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(channels.Get()));
    EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(own.Get()));
    CQKPtr<IObjectList> list;
    uint32_t next = 0;
    CQKPtr<IGetChannels> following;
    EXPECT_EQ(E_UNEXPECTED, stations->GetResult(list.Put()));
    EXPECT_EQ(E_UNEXPECTED, stations->GetNext(&next));
    EXPECT_EQ(E_UNEXPECTED, channels->GetResult(list.Put()));
    EXPECT_EQ(E_UNEXPECTED, channels->CreateNext(following.Put()));
    CQKPtr<IStationInformation> result;
    EXPECT_EQ(E_UNEXPECTED, own->GetResult(result.Put()));
    // Stop gives back the handshake use that a failed getter may still hold; the count after the
    // loop must be 0.
    stations->Stop();
    channels->Stop();
    own->Stop();
  }
  EXPECT_EQ(0u, stationSession->HandshakeUseCount());
}

// Start only sets the work going, so it succeeds even though the handshake will be refused. The
// refusal shows in the state later, and the getter's own request is never sent, hence the count of
// 0.
TEST_F(Getters, RefusedStationHandshakeFailsTheGetter) {
  server->SetScript(21, Script{Reply::kNonZeroResult, 3});
  CQKPtr<IGetSpecialChannels> getter;
  ASSERT_EQ(S_OK, CreateGetSpecialChannels(station.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(getter.Get()));
  EXPECT_EQ(0u, server->SeenCount(kGetSpecialChannelsCode));
}

// A fatal assertion returns from the test at once; the destructor still runs then and keeps a
// frozen clock from leaking into later tests.
struct StationsThawAtEnd {
  ~StationsThawAtEnd() { platform::testclock::Thaw(); }
};

// With a timeout of T, the clock is first moved by T - 2000, where the getter must still be
// running, then by 3000 more, to T + 1000, where it must have given up. The 2000 leave room for
// the time that passed on the running clock before Freeze.
TEST_F(Getters, StationsTimeOutOnTheTestClock) {
  StationsThawAtEnd thaw;
  server->SetScript(kGetStationsCode, Script{Reply::kNone, 0});
  CQKPtr<IGetStations> getter;
  ASSERT_EQ(S_OK, CreateGetStations(station.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  // Waits until the server has the request, so what runs out is the wait for the answer and not an
  // earlier step such as the handshake.
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(kGetStationsCode) == 1; }));
  platform::testclock::Freeze();
  platform::testclock::Advance(static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get()) - 2000);
  // These ticks give the getter the chance to time out too early; reading the state without them
  // would prove little.
  for (int i = 0; i < 5; ++i) TheBody()->OnTick();
  uint32_t state = 0;
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_RUNNING, state);
  platform::testclock::Advance(3000);
  EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(getter.Get()));
  uint32_t next = 0;
  EXPECT_EQ(E_UNEXPECTED, getter->GetNext(&next));
  // A failed getter keeps its handshake use until it is stopped.
  EXPECT_EQ(1u, stationSession->HandshakeUseCount());
  EXPECT_EQ(S_OK, getter->Stop());
  EXPECT_EQ(0u, stationSession->HandshakeUseCount());
}

// The answer bodies read on their own: a page count larger than the bytes
// left is refused before any entry is made, and a cut entry fails the read.
TEST(StationReaders, HostileAndCutPagesAreRefused) {
  CGetStationsResponse stations;
  for (int i = 0; i < 3; ++i) stations.Stations.Add().Info.Id.SetText(L"s");
  CQKPtr<IBufferBuilder> b;
  MakeBufferBuilder(b.Put());
  ASSERT_TRUE(stations.WriteTo(b.Get()));
  std::vector<uint8_t> bytes(b->GetData(), b->GetData() + b->GetSize());
  CGetStationsResponse good;
  ASSERT_TRUE(good.ReadFrom(bytes.data(), bytes.size()));
  ASSERT_EQ(3u, good.Stations.Count());
  CMsgResponseHeader header;
  CQKPtr<IBufferBuilder> h;
  MakeBufferBuilder(h.Put());
  ASSERT_TRUE(header.WriteTo(h.Get()));
  // A default response header is written only to learn its size; the count follows it after 4 more
  // bytes. The check that the byte there is 3 guards the offset against a change of layout.
  const size_t countAt = h->GetSize() + 4;  // after the header and the first member
  ASSERT_EQ(3, bytes[countAt]);

  std::vector<uint8_t> hostile = bytes;
  // The count takes two bytes, so this claims 65535 entries where three are present.
  hostile[countAt] = 0xFF;
  hostile[countAt + 1] = 0xFF;
  CGetStationsResponse refused;
  EXPECT_FALSE(refused.ReadFrom(hostile.data(), hostile.size()));
  EXPECT_EQ(0u, refused.Stations.Count());

  // The record length says the answer is whole, but the bytes stop inside
  // the last entry.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 12);
  const uint32_t length = static_cast<uint32_t>(cut.size());
  // Puts the new size into the first four bytes, low byte first: 0x0134 becomes 34 01 00 00. With
  // the old size left there, the read could fail on the length alone.
  for (int i = 0; i < 4; ++i) cut[i] = static_cast<uint8_t>(length >> (8 * i));
  CGetStationsResponse shortened;
  EXPECT_FALSE(shortened.ReadFrom(cut.data(), cut.size()));

  CQKPtr<IObjectList> list;
  ASSERT_EQ(S_OK, BuildStationList(good.Stations, &list));
  int32_t count = 0;
  list->GetCount(&count);
  EXPECT_EQ(3, count);
}

}  // namespace
