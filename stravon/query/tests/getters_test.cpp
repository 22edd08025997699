// The getters against a fake channel/station server over the real
// transport on loopback: the request goes out once, after the session's
// handshake; good answers become results; refused, foreign, cut, missing
// and stopped exchanges end in state 0 without a result.
#include <cstring>

#include "platform/win32/tick.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/query/tests/queryfixture.h"

using namespace fakeservers;
using namespace querytest;

namespace {

Bytes ChannelInfoMembers() {
  CGetChannelInfoResponse answer;
  answer.Info.Id.SetText(L"ch-7");
  answer.Info.InfoValue.Set(77);
  answer.Info.Name.SetText(L"Channel Seven");
  ChannelRecord record{};
  record.block[0] = 0xAB;
  record.tail = 0xCD;
  answer.Info.ChannelRecord.Set(record);
  for (auto [key, value] : {std::pair{L"lang", L"en"}, std::pair{L"genre", L"news"}, std::pair{L"lang", L"fr"}}) {
    CKeyValueRecord& pair = answer.Info.Attributes.Pairs.Add();
    pair.Key.SetText(key);
    pair.Value.SetText(value);
  }
  answer.Info.InfoFlag.Set(3);
  answer.EntryFlag.Set(9);
  return MembersOf(answer);
}

TEST_F(Getters, ChannelInfoAnswered) {
  server->SetAnswerBody(kGetChannelInfoCode, ChannelInfoMembers());
  CQKPtr<IGetChannelInfo> getter;
  ASSERT_EQ(S_OK, CreateGetChannelInfo(channel.Get(), source.Get(), getter.Put()));
  uint32_t state = 0;
  EXPECT_EQ(S_OK, getter->GetState(&state));
  EXPECT_EQ(ASYNCPROC_READY, state);
  CQKPtr<IChannelInformation> none;
  EXPECT_EQ(E_UNEXPECTED, getter->GetResult(none.Put()));

  ASSERT_EQ(S_OK, getter->Start());
  EXPECT_EQ(E_UNEXPECTED, getter->Start());
  EXPECT_EQ(1u, session->HandshakeUseCount());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  EXPECT_EQ(1u, server->SeenCount(kGetChannelInfoCode));
  EXPECT_EQ(0u, session->HandshakeUseCount());

  CQKPtr<IChannelInformation> result;
  ASSERT_EQ(S_OK, getter->GetResult(result.Put()));
  const wchar_t* text = nullptr;
  result->GetId(&text);
  EXPECT_STREQ(L"ch-7", text);
  result->GetName(&text);
  EXPECT_STREQ(L"Channel Seven", text);
  uint32_t value = 0;
  result->GetInfoValue(&value);
  EXPECT_EQ(77u, value);
  result->GetServerValue(&value);
  EXPECT_EQ(0x5E5Eu, value);  // the handshake answer's first member
  ModeEndPoint at = kNullModeEndPoint;
  result->GetEndPoint(&at);
  EXPECT_EQ(server->Port(), at.port);  // the entity's end point
  ChannelRecord record{};
  result->GetChannelRecord(&record);
  EXPECT_EQ(0xAB, record.block[0]);
  EXPECT_EQ(0xCD, record.tail);
  uint8_t flag = 0;
  result->GetInfoFlag(&flag);
  EXPECT_EQ(3, flag);
  result->GetEntryFlag(&flag);
  EXPECT_EQ(9, flag);
  CQKPtr<IStringDictionary> attributes;
  CQKPtr<IStringDictionary> links;
  result->GetAttributes(attributes.Put());
  result->GetLinks(links.Put());
  ASSERT_TRUE(attributes && links);
  EXPECT_EQ(2, attributes->GetCount());
  EXPECT_STREQ(L"fr", attributes->Get(L"lang"));  // the later pair wins
  EXPECT_EQ(0, links->GetCount());

  // The request carried the channel core's identity and session.
  CGetChannelInfoRequest request;
  for (const SeenRequest& seen : server->Seen()) {
    if (seen.code == kGetChannelInfoCode) {
      ASSERT_TRUE(request.ReadFrom(seen.body.data(), seen.body.size()));
    }
  }
  const GUID id = channel->Id();
  EXPECT_EQ(0, std::memcmp(&id, &request.RequesterId.Get(), sizeof(GUID)));
  EXPECT_STREQ(L"fake-session", request.SessionText.GetText());

  EXPECT_EQ(S_OK, getter->Stop());
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_FINISHED, state);
  CQKPtr<IChannelInformation> still;
  EXPECT_EQ(S_OK, getter->GetResult(still.Put()));
  EXPECT_EQ(E_UNEXPECTED, getter->Start());

  CQKPtr<IGetChannelInfo> clone;
  ASSERT_EQ(S_OK, getter->Clone(clone.Put()));
  clone->GetState(&state);
  EXPECT_EQ(ASYNCPROC_READY, state);
}

TEST_F(Getters, InterfacesAndUnusedSlots) {
  CQKPtr<IGetChannelInfo> getter;
  ASSERT_EQ(S_OK, CreateGetChannelInfo(channel.Get(), source.Get(), getter.Put()));
  EXPECT_TRUE(getter.Query<IAsyncProcBase>());
  EXPECT_TRUE(getter.Query<IQKUnknown>());
  EXPECT_TRUE(getter.Query<IGetChannelInfo>());
  EXPECT_FALSE(getter.Query<ITimePiece>());
  void* object = nullptr;
  EXPECT_EQ(E_NOINTERFACE, getter->QueryObject(IQKUnknown::Iid(), &object));
  EXPECT_EQ(E_NOINTERFACE, getter->Unused1());
  EXPECT_EQ(E_NOINTERFACE, getter->Unused2());
  EXPECT_STREQ("IAsyncProcBase!QKIID", IAsyncProcBase::Iid().name);

  // Reset before Start: final, never started.
  EXPECT_EQ(S_OK, getter->Reset());
  uint32_t state = 9;
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_IDLE, state);
  EXPECT_EQ(E_UNEXPECTED, getter->Start());
  EXPECT_EQ(0u, session->HandshakeUseCount());

  // Without a session to bind to, no getter is made.
  auto empty = CreatePooled<CSessionSource>();
  CQKPtr<IGetPlaybill> none;
  EXPECT_EQ(E_UNEXPECTED, CreateGetPlaybill(channel.Get(), empty.Get(), none.Put()));
  EXPECT_FALSE(none);
}

TEST_F(Getters, WaitsForTheHandshakeAndSendsOnce) {
  server->SetScript(41, Script{Reply::kHeld, 0});
  CQKPtr<IGetChannelNowStatus> getter;
  ASSERT_EQ(S_OK, CreateGetChannelNowStatus(channel.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(41) == 1; }));
  for (int i = 0; i < 20; ++i) TheBody()->OnTick();
  uint32_t state = 0;
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_RUNNING, state);
  EXPECT_EQ(0u, server->SeenCount(kGetChannelNowStatusCode));
  EXPECT_EQ(1u, server->ReleaseHeld());
  EXPECT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  for (int i = 0; i < 10; ++i) TheBody()->OnTick();
  EXPECT_EQ(1u, server->SeenCount(kGetChannelNowStatusCode));
}

TEST_F(Getters, RefusedHandshakeFailsTheGetter) {
  server->SetScript(41, Script{Reply::kNonZeroResult, 3});
  CQKPtr<IGetChannelInfo> getter;
  ASSERT_EQ(S_OK, CreateGetChannelInfo(channel.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(getter.Get()));
  EXPECT_EQ(0u, server->SeenCount(kGetChannelInfoCode));
  EXPECT_EQ(S_OK, getter->Stop());
  EXPECT_EQ(0u, session->HandshakeUseCount());
}

TEST_F(Getters, BadAnswersLeaveNoResult) {
  const Reply replies[] = {Reply::kNonZeroResult, Reply::kForeignEcho, Reply::kForeignSession, Reply::kTruncated};
  CGetChannelNowStatusResponse status;
  status.ClientCount.Set(12);
  server->SetAnswerBody(kGetChannelNowStatusCode, MembersOf(status));
  server->SetAnswerBody(kGetChannelInfoCode, ChannelInfoMembers());
  for (Reply reply : replies) {
    SCOPED_TRACE(static_cast<int>(reply));
    server->SetScript(kGetChannelNowStatusCode, Script{reply, 4});
    server->SetScript(kGetChannelInfoCode, Script{reply, 4});
    CQKPtr<IGetChannelNowStatus> count;
    CQKPtr<IGetChannelInfo> info;
    ASSERT_EQ(S_OK, CreateGetChannelNowStatus(channel.Get(), source.Get(), count.Put()));
    ASSERT_EQ(S_OK, CreateGetChannelInfo(channel.Get(), source.Get(), info.Put()));
    ASSERT_EQ(S_OK, count->Start());
    ASSERT_EQ(S_OK, info->Start());
    EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(count.Get()));
    EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(info.Get()));
    uint32_t clients = 99;
    EXPECT_EQ(S_OK, count->GetResult(&clients));
    EXPECT_EQ(0u, clients);
    CQKPtr<IChannelInformation> result;
    EXPECT_EQ(E_UNEXPECTED, info->GetResult(result.Put()));
    count->Stop();
    info->Stop();
  }
  EXPECT_EQ(0u, session->HandshakeUseCount());
}

struct ThawAtEnd {
  ~ThawAtEnd() { platform::testclock::Thaw(); }
};

TEST_F(Getters, NoAnswerTimesOutOnTheTestClock) {
  ThawAtEnd thaw;
  server->SetScript(kGetPlaybillCode, Script{Reply::kNone, 0});
  CQKPtr<IGetPlaybill> getter;
  ASSERT_EQ(S_OK, CreateGetPlaybill(channel.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(kGetPlaybillCode) == 1; }));
  // From here only the test moves the clock.
  platform::testclock::Freeze();
  for (int i = 0; i < 5; ++i) TheBody()->OnTick();
  uint32_t state = 0;
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_RUNNING, state);
  platform::testclock::Advance(static_cast<uint32_t>(g_kernParameters.RequestTimeout_LongTime.Get()) - 2000);
  for (int i = 0; i < 5; ++i) TheBody()->OnTick();
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_RUNNING, state);
  platform::testclock::Advance(3000);
  EXPECT_EQ(ASYNCPROC_IDLE, RunToEnd(getter.Get()));
  CQKPtr<IObjectList> list;
  EXPECT_EQ(E_UNEXPECTED, getter->GetResult(list.Put()));
}

TEST_F(Getters, StopWhileInFlight) {
  server->SetScript(kGetPlaybillCode, Script{Reply::kHeld, 0});
  CQKPtr<IGetPlaybill> getter;
  ASSERT_EQ(S_OK, CreateGetPlaybill(channel.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(kGetPlaybillCode) == 1; }));
  for (int i = 0; i < 3; ++i) TheBody()->OnTick();
  EXPECT_EQ(S_OK, getter->Stop());
  uint32_t state = 9;
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_IDLE, state);
  EXPECT_EQ(0u, session->HandshakeUseCount());
  // The answer that comes late is ignored.
  server->ReleaseHeld();
  for (int i = 0; i < 20; ++i) TheBody()->OnTick();
  getter->GetState(&state);
  EXPECT_EQ(ASYNCPROC_IDLE, state);
  CQKPtr<IObjectList> list;
  EXPECT_EQ(E_UNEXPECTED, getter->GetResult(list.Put()));
  EXPECT_EQ(S_OK, getter->Reset());
  EXPECT_EQ(E_UNEXPECTED, getter->Start());
}

TEST_F(Getters, ReleasedWhileInFlightLivesUntilTheEnd) {
  server->SetScript(kGetPlaybillCode, Script{Reply::kHeld, 0});
  CQKPtr<IGetPlaybill> getter;
  ASSERT_EQ(S_OK, CreateGetPlaybill(channel.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_TRUE(TickUntil([&] { return server->SeenCount(kGetPlaybillCode) == 1; }));
  getter = nullptr;  // the thread body still holds it
  EXPECT_EQ(1u, session->HandshakeUseCount());
  EXPECT_EQ(1u, server->ReleaseHeld());
  // The exchange ends, the piece is dropped and the getter goes with its use.
  EXPECT_TRUE(TickUntil([&] { return session->HandshakeUseCount() == 0; }));
}

TEST_F(Getters, Playbill) {
  CGetPlaybillResponse answer;
  CPlaybillItemRecord& first = answer.Playbill.Items.Add();
  first.Title.SetText(L"Morning");
  first.Start.Set(3600);
  first.End.Set(7200);
  CPlaybillItemRecord& open = answer.Playbill.Items.Add();
  open.Title.SetText(L"Late");
  open.Start.Set(9000);
  open.End.Set(0xFFFFFFFFu);
  server->SetAnswerBody(kGetPlaybillCode, MembersOf(answer));
  CQKPtr<IGetPlaybill> getter;
  ASSERT_EQ(S_OK, CreateGetPlaybill(channel.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  CQKPtr<IObjectList> list;
  ASSERT_EQ(S_OK, getter->GetResult(list.Put()));
  int32_t count = 0;
  list->GetCount(&count);
  ASSERT_EQ(2, count);
  CQKPtr<IProgramItem> item;
  ASSERT_EQ(S_OK, list->GetAt(1, IProgramItem::Iid(), item.PutVoid()));
  const wchar_t* title = nullptr;
  item->GetTitle(&title);
  EXPECT_STREQ(L"Late", title);
  uint32_t end = 0;
  uint32_t length = 1;
  item->GetEnd(&end);
  item->GetLength(&length);
  EXPECT_EQ(9000u, end);
  EXPECT_EQ(0u, length);

  // No items: an empty list.
  server->SetAnswerBody(kGetPlaybillCode, MembersOf(CGetPlaybillResponse{}));
  CQKPtr<IGetPlaybill> again;
  ASSERT_EQ(S_OK, getter->Clone(again.Put()));
  ASSERT_EQ(S_OK, again->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(again.Get()));
  CQKPtr<IObjectList> empty;
  ASSERT_EQ(S_OK, again->GetResult(empty.Put()));
  empty->GetCount(&count);
  EXPECT_EQ(0, count);
}

TEST_F(Getters, NowStatus) {
  CGetChannelNowStatusResponse answer;
  answer.ClientCount.Set(321);
  server->SetAnswerBody(kGetChannelNowStatusCode, MembersOf(answer));
  CQKPtr<IGetChannelNowStatus> getter;
  ASSERT_EQ(S_OK, CreateGetChannelNowStatus(channel.Get(), source.Get(), getter.Put()));
  uint32_t clients = 5;
  EXPECT_EQ(S_OK, getter->GetResult(&clients));
  EXPECT_EQ(0u, clients);
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  EXPECT_EQ(S_OK, getter->GetResult(&clients));
  EXPECT_EQ(321u, clients);

  // An older server's answer ends before the count.
  server->SetAnswerBody(kGetChannelNowStatusCode, Bytes(20, 0));
  CQKPtr<IGetChannelNowStatus> older;
  ASSERT_EQ(S_OK, CreateGetChannelNowStatus(channel.Get(), source.Get(), older.Put()));
  ASSERT_EQ(S_OK, older->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(older.Get()));
  EXPECT_EQ(S_OK, older->GetResult(&clients));
  EXPECT_EQ(0u, clients);
}

TEST_F(Getters, UniversalInfo) {
  CGetUniversalInfoResponse answer;
  answer.Universal.Product1.Value1.Set(11);
  answer.Universal.Product3.Value1.Set(31);
  answer.Universal.Product3.Value2.Set(32);
  CKeyValueRecord& pair = answer.Universal.Product3.Dictionary2.Pairs.Add();
  pair.Key.SetText(L"k");
  pair.Value.SetText(L"v");
  server->SetAnswerBody(kGetUniversalInfoCode, MembersOf(answer));
  CQKPtr<IGetUniversalInfo> getter;
  ASSERT_EQ(S_OK, CreateGetUniversalInfo(station.Get(), source.Get(), getter.Put()));
  CQKPtr<IProductInfo> product;
  EXPECT_EQ(E_UNEXPECTED, getter->GetProduct3(product.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  EXPECT_EQ(1u, server->SeenCount(21));  // through the station session
  ASSERT_EQ(S_OK, getter->GetProduct3(product.Put()));
  uint32_t value = 0;
  product->GetValue1(&value);
  EXPECT_EQ(31u, value);
  product->GetValue2(&value);
  EXPECT_EQ(32u, value);
  CQKPtr<IStringDictionary> first;
  CQKPtr<IStringDictionary> second;
  product->GetDictionary1(first.Put());
  product->GetDictionary2(second.Put());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(0, first->GetCount());
  EXPECT_STREQ(L"v", second->Get(L"k"));
  HRESULT (IGetUniversalInfo::*readers[])(IProductInfo**) = {
      &IGetUniversalInfo::GetProduct1, &IGetUniversalInfo::GetProduct2, &IGetUniversalInfo::GetProduct4,
      &IGetUniversalInfo::GetProduct5};
  for (auto reader : readers) {
    CQKPtr<IProductInfo> other;
    EXPECT_EQ(S_OK, (getter.Get()->*reader)(other.Put()));
  }
  EXPECT_EQ(0u, stationSession->HandshakeUseCount());
}

TEST_F(Getters, UniversalInfoFromAnOlderServer) {
  // Only the first member and one product: the rest read as defaults.
  struct Short : CMsgFieldRecord {
    using CMsgFieldRecord::CMsgFieldRecord;
    CMsgFieldUInt32 Reserved{this};
    CProductInfoRecord Product1{this};
  };
  struct ShortAnswer : CMsgResponseHeader {
    Short Universal{this};
  } answer;
  answer.Universal.Product1.Value2.Set(8);
  server->SetAnswerBody(kGetUniversalInfoCode, MembersOf(answer));
  CQKPtr<IGetUniversalInfo> getter;
  ASSERT_EQ(S_OK, CreateGetUniversalInfo(station.Get(), source.Get(), getter.Put()));
  ASSERT_EQ(S_OK, getter->Start());
  ASSERT_EQ(ASYNCPROC_ANSWERED, RunToEnd(getter.Get()));
  CQKPtr<IProductInfo> product;
  ASSERT_EQ(S_OK, getter->GetProduct1(product.Put()));
  uint32_t value = 0;
  product->GetValue2(&value);
  EXPECT_EQ(8u, value);
  ASSERT_EQ(S_OK, getter->GetProduct5(product.Put()));
  product->GetValue1(&value);
  EXPECT_EQ(0u, value);
  CQKPtr<IStringDictionary> dictionary;
  product->GetDictionary1(dictionary.Put());
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(0, dictionary->GetCount());
}

}  // namespace
