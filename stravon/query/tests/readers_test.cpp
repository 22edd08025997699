// The answer readers on their own: pairs into dictionaries, the playbill,
// the products, and hostile bodies refused by the record reader.
#include <gtest/gtest.h>

#include <vector>

#include "shared/buffer.h"
#include "stravon/info/channelinformation.h"
#include "stravon/query/queryreaders.h"

namespace {

// The bytes are copied out because the builder, which owns them, goes away on return.
std::vector<uint8_t> Write(const CMsgRecord& record) {
  CQKPtr<IBufferBuilder> b;
  MakeBufferBuilder(b.Put());
  EXPECT_TRUE(record.WriteTo(b.Get()));
  return std::vector<uint8_t>(b->GetData(), b->GetData() + b->GetSize());
}

// Three pairs become two entries: a = 1, B = 2, then a = 3 replaces the 1. A list without pairs
// still gives a dictionary, with count 0, rather than null.
TEST(QueryReaders, PairsToDictionaryKeepsTheLastValue) {
  CKeyValueListRecord list;
  const wchar_t* pairs[][2] = {{L"a", L"1"}, {L"B", L"2"}, {L"a", L"3"}};
  for (auto& p : pairs) {
    CKeyValueRecord& r = list.Pairs.Add();
    r.Key.SetText(p[0]);
    r.Value.SetText(p[1]);
  }
  CQKPtr<IStringDictionary> dictionary;
  ASSERT_EQ(S_OK, PairsToDictionary(list.Pairs, dictionary.Put()));
  EXPECT_EQ(2, dictionary->GetCount());
  EXPECT_STREQ(L"3", dictionary->Get(L"a"));
  CKeyValueListRecord empty;
  CQKPtr<IStringDictionary> none;
  ASSERT_EQ(S_OK, PairsToDictionary(empty.Pairs, none.Put()));
  ASSERT_TRUE(none);
  EXPECT_EQ(0, none->GetCount());
}

// The result joins three sources: the name from the answer, the end point with port 8000 from the
// entity and the server value 17 from the caller. Without an entity the build is refused.
TEST(QueryReaders, ChannelInformationKeepsTheEntityEndPoint) {
  CQKPtr<IChannelInformation> entity;
  ASSERT_EQ(S_OK, CreateChannelInformation(entity.Put()));
  const ModeEndPoint at{EPM_TCP, 0x0A000001u, 8000};
  entity->SetEndPoint(&at);
  CGetChannelInfoResponse answer;
  answer.Info.Name.SetText(L"n");
  CQKPtr<IChannelInformation> result;
  ASSERT_EQ(S_OK, BuildChannelInformation(answer, entity.Get(), 17, &result));
  ModeEndPoint got = kNullModeEndPoint;
  result->GetEndPoint(&got);
  EXPECT_EQ(8000, got.port);
  uint32_t value = 0;
  result->GetServerValue(&value);
  EXPECT_EQ(17u, value);
  EXPECT_EQ(E_UNEXPECTED, BuildChannelInformation(answer, nullptr, 0, &result));
}

TEST(QueryReaders, PlaybillItemsDefaultWhenShort) {
  // An element that carries only its title.
  struct TitleOnly : CMsgFieldRecord {
    using CMsgFieldRecord::CMsgFieldRecord;
    CMsgFieldWString Title{this};
  };
  // Repeats the answer's layout down to the items, so only the element is short; the real answer
  // type then reads these bytes.
  struct ShortPlaybill : CMsgResponseHeader {
    CMsgFieldUInt32 Reserved{this};
    struct : CMsgFieldRecord {
      using CMsgFieldRecord::CMsgFieldRecord;
      CMsgFieldUInt32 Reserved{this};
      CMsgFieldRecordArray<TitleOnly> Items{this};
    } Playbill{this};
  } written;
  written.Playbill.Items.Add().Title.SetText(L"t");
  const auto bytes = Write(written);
  CGetPlaybillResponse answer;
  ASSERT_TRUE(answer.ReadFrom(bytes.data(), bytes.size()));
  CQKPtr<IObjectList> list;
  ASSERT_EQ(S_OK, BuildPlaybill(answer, &list));
  CQKPtr<IProgramItem> item;
  ASSERT_EQ(S_OK, list->GetAt(0, IProgramItem::Iid(), item.PutVoid()));
  // Starts at 1 so that the 0 below must come from the item, not from the variable.
  uint32_t start = 1;
  item->GetStart(&start);
  EXPECT_EQ(0u, start);
}

TEST(QueryReaders, HostileCountsAreRefused) {
  // A playbill claiming 65535 items in a few bytes, and one cut inside an
  // element: both refused before any item is made beyond the bytes.
  CGetPlaybillResponse answer;
  answer.Playbill.Items.Add().Title.SetText(L"abc");
  auto bytes = Write(answer);
  // Every cut from 1 byte up to one less than the whole must fail, wherever it falls.
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    CGetPlaybillResponse partial;
    EXPECT_FALSE(partial.ReadFrom(bytes.data(), cut)) << cut;
  }
  // The items count sits 2 bytes before the single element's record.
  CGetPlaybillResponse probe;
  ASSERT_TRUE(probe.ReadFrom(bytes.data(), bytes.size()));
  // The element is the last 20 bytes of the answer, 6 of them the three two-byte characters of
  // abc. A change to the item's layout or title changes this sum.
  const size_t element = bytes.size() - (4 + 2 + 6 + 4 + 4);
  bytes[element - 2] = 0xFF;
  bytes[element - 1] = 0xFF;
  CGetPlaybillResponse hostile;
  EXPECT_FALSE(hostile.ReadFrom(bytes.data(), bytes.size()));
  // The bytes hold one element, so no more than one may have been made before the refusal.
  EXPECT_LE(hostile.Playbill.Items.Count(), 1u);
}

TEST(QueryReaders, FiveProductsAlways) {
  CGetUniversalInfoResponse answer;
  // Only the fifth record is filled, yet all five objects are made; index 4 stands for Product5,
  // so its 5 arrives there.
  answer.Universal.Product5.Value1.Set(5);
  CQKPtr<IProductInfo> products[5];
  ASSERT_EQ(S_OK, BuildProducts(answer, &products));
  for (auto& p : products) ASSERT_TRUE(p);
  uint32_t value = 0;
  products[4]->GetValue1(&value);
  EXPECT_EQ(5u, value);
}

}  // namespace
