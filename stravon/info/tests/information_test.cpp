// Station and channel information: new objects, setters, identities and the
// references the dictionaries hold.
#include <gtest/gtest.h>

#include "stravon/info/channelinformation.h"
#include "stravon/info/stationinformation.h"
#include "tessory/common/stringdictionary.h"

namespace {

// Checks the state of CInformationBase before any setter has run, for station and channel alike.
template <class I>
void ExpectEmptyCommon(I* info) {
  // Starts at 1, and is set back to 1 below, so that a getter which succeeds without writing is
  // noticed.
  uint32_t v = 1;
  EXPECT_EQ(info->GetServerValue(&v), S_OK);
  EXPECT_EQ(v, 0u);
  v = 1;
  EXPECT_EQ(info->GetInfoValue(&v), S_OK);
  EXPECT_EQ(v, 0u);
  const wchar_t* t = nullptr;
  EXPECT_EQ(info->GetName(&t), S_OK);
  // An unset text is an empty string and not a null pointer, so callers may read it without a
  // check.
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, L"");
  t = nullptr;
  EXPECT_EQ(info->GetId(&t), S_OK);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, L"");
  ModeEndPoint ep{};
  EXPECT_EQ(info->GetEndPoint(&ep), S_OK);
  EXPECT_EQ(ep, kNullModeEndPoint);
  // One pointer serves both getters, because the first call leaves it empty.
  CQKPtr<IStringDictionary> d;
  EXPECT_EQ(info->GetAttributes(d.Put()), S_OK);
  EXPECT_FALSE(d);
  EXPECT_EQ(info->GetLinks(d.Put()), S_OK);
  EXPECT_FALSE(d);
}

TEST(Information, NewChannelInformationIsEmpty) {
  CQKPtr<IChannelInformation> info;
  ASSERT_EQ(CreateChannelInformation(info.Put()), S_OK);
  ExpectEmptyCommon(info.Get());
  ChannelRecord rec;
  // Non-zero bytes beforehand show that the getter overwrites the whole record.
  std::memset(&rec, 0x5A, sizeof rec);
  EXPECT_EQ(info->GetChannelRecord(&rec), S_OK);
  EXPECT_EQ(rec, ChannelRecord{});
  uint8_t flag = 1;
  EXPECT_EQ(info->GetInfoFlag(&flag), S_OK);
  EXPECT_EQ(flag, 0);
  flag = 1;
  EXPECT_EQ(info->GetEntryFlag(&flag), S_OK);
  EXPECT_EQ(flag, 0);
}

TEST(Information, NewStationInformationIsEmpty) {
  CQKPtr<IStationInformation> info;
  ASSERT_EQ(CreateStationInformation(info.Put()), S_OK);
  ExpectEmptyCommon(info.Get());
}

// An object answers for its own interface, the common base and IQKUnknown, but a channel is not a
// station or the reverse.
TEST(Information, InterfacesAnswered) {
  CQKPtr<IChannelInformation> channel;
  CQKPtr<IStationInformation> station;
  ASSERT_EQ(CreateChannelInformation(channel.Put()), S_OK);
  ASSERT_EQ(CreateStationInformation(station.Put()), S_OK);
  EXPECT_TRUE(channel.Query<IInformationBase>());
  EXPECT_TRUE(channel.Query<IQKUnknown>());
  EXPECT_FALSE(channel.Query<IStationInformation>());
  EXPECT_TRUE(station.Query<IInformationBase>());
  EXPECT_FALSE(station.Query<IChannelInformation>());
  // The common interface reaches the same object.
  CQKPtr<IInformationBase> base = channel.Query<IInformationBase>();
  // Written through the base and read through the channel interface, the name shows that both
  // pointers lead to one object.
  base->SetName(L"through base");
  const wchar_t* t = nullptr;
  channel->GetName(&t);
  EXPECT_STREQ(t, L"through base");
  void* out = reinterpret_cast<void*>(1);
  // A refused query leaves the out pointer as it was, so callers must go by the result and not
  // expect null. The value 1 is a marker that is compared and not dereferenced.
  EXPECT_EQ(channel->QueryInterface(QKIID{"IProgramItem!QKIID"}, &out), E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(1));
}

TEST(Information, SettersCopyAndNullTextIsEmpty) {
  CQKPtr<IChannelInformation> info;
  ASSERT_EQ(CreateChannelInformation(info.Put()), S_OK);
  std::wstring name = L"CCTV";
  info->SetName(name.c_str());
  // Changing the caller's string after the call shows that the object keeps its own characters.
  name[0] = L'X';
  const wchar_t* t = nullptr;
  info->GetName(&t);
  EXPECT_STREQ(t, L"CCTV");
  EXPECT_EQ(info->SetName(nullptr), S_OK);
  // The pointer is fetched again after each SetName, since the earlier one may no longer be valid.
  info->GetName(&t);
  EXPECT_STREQ(t, L"");
  EXPECT_EQ(info->SetId(nullptr), S_OK);
  info->GetId(&t);
  EXPECT_STREQ(t, L"");

  ChannelRecord rec{};
  rec.block[0] = 0x40;
  rec.tail = 7;
  EXPECT_EQ(info->SetChannelRecord(&rec), S_OK);
  // The stored record must keep 7 although the caller's record now has 8.
  rec.tail = 8;
  ChannelRecord got{};
  info->GetChannelRecord(&got);
  EXPECT_EQ(got.tail, 7);
  // Only block[0] was set in the block, so reading 0x40 shows that it supplies the lowest part of
  // this field.
  EXPECT_EQ(ChannelRecordUInt32(got, CRO_BLOCK_SIZE), 0x40u);

  const ModeEndPoint ep{EPM_UDP, 0x01020304, 5};
  EXPECT_EQ(info->SetEndPoint(&ep), S_OK);
  ModeEndPoint back{};
  info->GetEndPoint(&back);
  EXPECT_EQ(back, ep);
}

// Covers setters that need a value, getters and both create functions. SetName, SetId and the
// dictionary setters are absent because they accept null.
TEST(Information, NullPointersAreRefused) {
  CQKPtr<IChannelInformation> info;
  ASSERT_EQ(CreateChannelInformation(info.Put()), S_OK);
  EXPECT_EQ(info->SetEndPoint(nullptr), E_POINTER);
  EXPECT_EQ(info->SetChannelRecord(nullptr), E_POINTER);
  EXPECT_EQ(info->GetName(nullptr), E_POINTER);
  EXPECT_EQ(info->GetServerValue(nullptr), E_POINTER);
  EXPECT_EQ(info->GetEndPoint(nullptr), E_POINTER);
  EXPECT_EQ(info->GetAttributes(nullptr), E_POINTER);
  EXPECT_EQ(info->GetChannelRecord(nullptr), E_POINTER);
  EXPECT_EQ(info->GetEntryFlag(nullptr), E_POINTER);
  EXPECT_EQ(CreateChannelInformation(nullptr), E_POINTER);
  EXPECT_EQ(CreateStationInformation(nullptr), E_POINTER);
  ModeEndPoint ep{};
  info->GetEndPoint(&ep);
  // The refused SetEndPoint above must not have disturbed the default.
  EXPECT_EQ(ep, kNullModeEndPoint);
}

TEST(Information, DictionariesAreKeptWithOneReference) {
  CQKPtr<IStationInformation> info;
  ASSERT_EQ(CreateStationInformation(info.Put()), S_OK);
  CQKPtr<IStringDictionary> d;
  ASSERT_EQ(CreateStringDictionary(d.Put()), S_OK);
  EXPECT_EQ(info->SetAttributes(d.Get()), S_OK);
  // AddRef returns the new count: one from creation, one taken by SetAttributes and one from this
  // call make 3. The Release below takes the probe away again.
  EXPECT_EQ(d->AddRef(), 3u);  // ours, the object's, this one
  d->Release();
  CQKPtr<IStringDictionary> got;
  EXPECT_EQ(info->GetAttributes(got.Put()), S_OK);
  EXPECT_EQ(got.Get(), d.Get());
  // Dropped before the next count, which would otherwise be one higher.
  got = nullptr;
  EXPECT_EQ(info->SetAttributes(nullptr), S_OK);
  EXPECT_EQ(d->AddRef(), 2u);  // the object let go
  d->Release();
  info->SetLinks(d.Get());
  // Only the local reference should remain, so the next AddRef gives 2; a 3 would mean that the
  // links were not released.
  info = nullptr;  // the last release of the object releases its dictionary
  EXPECT_EQ(d->AddRef(), 2u);
  d->Release();
}

}  // namespace
