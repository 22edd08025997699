// What a clone copies, what it shares with its source and what it leaves out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "shared/buffer.h"
#include "stravon/info/channelinformation.h"
#include "stravon/info/permissiondata.h"
#include "stravon/info/stationinformation.h"
#include "tessory/common/stringdictionary.h"

namespace {

// The rule fixes both answers of `same`. Copied is equal and then different, Shared is equal both
// times, and Zeroed is different both times.
enum class Rule { Copied, Shared, Zeroed };

const char* RuleName(Rule r) { return r == Rule::Copied ? "copied" : r == Rule::Shared ? "shared" : "zeroed"; }

// EXPECT is used because the ASSERT macros return without a value and so do not compile in a
// function that returns one.
CQKPtr<IStringDictionary> NewDictionary(const wchar_t* key, const wchar_t* value) {
  CQKPtr<IStringDictionary> d;
  EXPECT_EQ(CreateStringDictionary(d.Put()), S_OK);
  d->Set(key, value);
  return d;
}

// A filled source with every member away from its default.
template <class I>
void FillCommon(I* info) {
  // Each value must differ from the default and also from what the row's change writes later, as
  // 11 does from 0 and 99. Otherwise a member that was not cloned, or a change that did nothing,
  // would go unseen.
  info->SetServerValue(11);
  info->SetName(L"name");
  info->SetId(L"id-7");
  info->SetInfoValue(22);
  const ModeEndPoint ep{EPM_TCP, 0x0A000001u, 8000};
  info->SetEndPoint(&ep);
  // The temporary pointer is gone after this statement; the reference taken by the setter keeps
  // the dictionary alive.
  info->SetAttributes(NewDictionary(L"Provider", L"p").Get());
  info->SetLinks(NewDictionary(L"Home", L"http://x/").Get());
}

// One row: what a clone does with one member. `same` compares source and
// copy right after cloning; `change` alters the source afterwards, and
// `same` is asked again: a copied member then differs, a shared one not.
template <class I>
struct Row {
  // Goes into the trace, so that a failure names its row.
  const char* member;
  Rule rule;
  std::function<bool(I* source, I* copy)> same;
  // For a copied member this replaces the source's value; for a shared one it must edit the held
  // object in place, since replacing it would end the sharing.
  std::function<void(I* source)> change;
};

// The getter is given as a member pointer of the base interface, so one helper serves station and
// channel objects and both numeric fields.
template <class I>
uint32_t U32(I* info, HRESULT (IInformationBase::*get)(uint32_t*)) {
  uint32_t v = 0;
  EXPECT_EQ((info->*get)(&v), S_OK);
  return v;
}
// Returning std::wstring makes the rows compare characters. The raw pointers lead into two
// different objects and would differ even for equal text.
template <class I>
std::wstring Text(I* info, HRESULT (IInformationBase::*get)(const wchar_t**)) {
  const wchar_t* t = nullptr;
  EXPECT_EQ((info->*get)(&t), S_OK);
  return t;
}
// The getter adds a reference for its caller, and the returned smart pointer takes charge of
// releasing it.
template <class I>
CQKPtr<IStringDictionary> Dict(I* info, HRESULT (IInformationBase::*get)(IStringDictionary**)) {
  CQKPtr<IStringDictionary> d;
  EXPECT_EQ((info->*get)(d.Put()), S_OK);
  return d;
}

// These rows cover the seven fields of CInformationBase. A test for a type with more members
// appends its own rows to the result.
template <class I>
std::vector<Row<I>> CommonRows() {
  using B = IInformationBase;
  return {
      {"server value", Rule::Copied, [](I* s, I* c) { return U32(s, &B::GetServerValue) == U32(c, &B::GetServerValue); },
       [](I* s) { s->SetServerValue(99); }},
      {"name", Rule::Copied, [](I* s, I* c) { return Text(s, &B::GetName) == Text(c, &B::GetName); },
       [](I* s) { s->SetName(L"other"); }},
      {"id", Rule::Copied, [](I* s, I* c) { return Text(s, &B::GetId) == Text(c, &B::GetId); },
       [](I* s) { s->SetId(L"other"); }},
      {"information value", Rule::Copied,
       [](I* s, I* c) { return U32(s, &B::GetInfoValue) == U32(c, &B::GetInfoValue); },
       [](I* s) { s->SetInfoValue(99); }},
      {"end point", Rule::Copied,
       [](I* s, I* c) {
         // Both start out equal, so this row relies on the later change to show that the getters
         // really deliver the stored end points.
         ModeEndPoint a{}, b{};
         s->GetEndPoint(&a);
         c->GetEndPoint(&b);
         return a == b;
       },
       [](I* s) { s->SetEndPoint(&kNullModeEndPoint); }},
      {"attributes", Rule::Shared,
       [](I* s, I* c) {
         // The equal pointers prove the sharing. The source starts with one key and the change
         // adds "ISP", so both sides then see the same grown dictionary.
         auto a = Dict(s, &B::GetAttributes), b = Dict(c, &B::GetAttributes);
         return a.Get() == b.Get() && a->GetCount() == b->GetCount();
       },
       [](I* s) { Dict(s, &B::GetAttributes)->Set(L"ISP", L"added"); }},
      {"links", Rule::Shared,
       [](I* s, I* c) {
         auto a = Dict(s, &B::GetLinks), b = Dict(c, &B::GetLinks);
         return a.Get() == b.Get() && a->GetCount() == b->GetCount();
       },
       [](I* s) { Dict(s, &B::GetLinks)->Set(L"More", L"http://y/"); }},
  };
}

// Clones a new source for each row, checks the member, changes the source and checks again. The
// fresh source keeps one row's change from influencing the next row.
template <class I>
void RunRows(const std::vector<Row<I>>& rows, const std::function<CQKPtr<I>()>& makeSource) {
  for (const Row<I>& row : rows) {
    SCOPED_TRACE(std::string(row.member) + ": " + RuleName(row.rule));
    CQKPtr<I> source = makeSource();
    CQKPtr<I> copy;
    // A failed ASSERT leaves RunRows, so the remaining rows are not run; without a copy the checks
    // below would use a null pointer.
    ASSERT_EQ(source->Clone(copy.Put()), S_OK);
    ASSERT_NE(copy.Get(), source.Get());
    // A zeroed member must differ already here, which works only because makeSource fills it with
    // something other than zero.
    EXPECT_EQ(row.same(source.Get(), copy.Get()), row.rule != Rule::Zeroed);
    row.change(source.Get());
    // Only a shared member follows the change. For a copied one the source now has, say, 99 while
    // the copy still has 11.
    EXPECT_EQ(row.same(source.Get(), copy.Get()), row.rule == Rule::Shared);
  }
}

TEST(InformationClone, ChannelInformationTable) {
  std::vector<Row<IChannelInformation>> rows = CommonRows<IChannelInformation>();
  // The flags are set to 3 and 4 by the source maker, so the change to 0 is visible: the source
  // reads 0 and the copy keeps its number.
  rows.push_back({"information flag", Rule::Copied,
                  [](IChannelInformation* s, IChannelInformation* c) {
                    uint8_t a = 0, b = 0;
                    s->GetInfoFlag(&a);
                    c->GetInfoFlag(&b);
                    return a == b;
                  },
                  [](IChannelInformation* s) { s->SetInfoFlag(0); }});
  rows.push_back({"entry flag", Rule::Copied,
                  [](IChannelInformation* s, IChannelInformation* c) {
                    uint8_t a = 0, b = 0;
                    s->GetEntryFlag(&a);
                    c->GetEntryFlag(&b);
                    return a == b;
                  },
                  [](IChannelInformation* s) { s->SetEntryFlag(0); }});
  rows.push_back({"channel record", Rule::Zeroed,
                  [](IChannelInformation* s, IChannelInformation* c) {
                    ChannelRecord a{}, b{};
                    s->GetChannelRecord(&a);
                    c->GetChannelRecord(&b);
                    return a == b;
                  },
                  [](IChannelInformation* s) {
                    ChannelRecord r{};
                    // The new record must not be all zero, or it would equal the clone's record
                    // and the second check of a Zeroed row would fail.
                    r.block[5] = 5;
                    s->SetChannelRecord(&r);
                  }});
  RunRows<IChannelInformation>(rows, [] {
    CQKPtr<IChannelInformation> info;
    EXPECT_EQ(CreateChannelInformation(info.Put()), S_OK);
    FillCommon(info.Get());
    info->SetInfoFlag(3);
    info->SetEntryFlag(4);
    ChannelRecord rec{};
    // Fills every byte, so the source differs from a zero record whichever field is compared.
    std::memset(&rec, 0xA5, sizeof rec);
    info->SetChannelRecord(&rec);
    return info;
  });
}

// The table only shows that the two records differ; this test pins down that the clone's record is
// zero.
TEST(InformationClone, ChannelCloneRecordIsAllZero) {
  CQKPtr<IChannelInformation> info, copy;
  ASSERT_EQ(CreateChannelInformation(info.Put()), S_OK);
  ChannelRecord rec{};
  std::memset(&rec, 0xA5, sizeof rec);
  info->SetChannelRecord(&rec);
  ASSERT_EQ(info->Clone(copy.Put()), S_OK);
  ChannelRecord got{};
  // Starting from bytes of 1 makes a getter that writes nothing fail the comparison.
  std::memset(&got, 1, sizeof got);
  copy->GetChannelRecord(&got);
  EXPECT_EQ(got, ChannelRecord{});
}

// A station adds no fields of its own, so the common rows are the whole table.
TEST(InformationClone, StationInformationTable) {
  RunRows<IStationInformation>(CommonRows<IStationInformation>(), [] {
    CQKPtr<IStationInformation> info;
    EXPECT_EQ(CreateStationInformation(info.Put()), S_OK);
    FillCommon(info.Get());
    return info;
  });
}

// Permission data does not derive from IInformationBase here, so its rows call the getters
// directly instead of using the helpers above.
TEST(InformationClone, PermissionDataTable) {
  std::vector<Row<IPermissionData>> rows = {
      {"name", Rule::Copied,
       [](IPermissionData* s, IPermissionData* c) {
         const wchar_t *a = nullptr, *b = nullptr;
         s->GetName(&a);
         c->GetName(&b);
         // Wrapping one side in std::wstring compares the text; two bare pointers would compare
         // addresses.
         return std::wstring(a) == b;
       },
       [](IPermissionData* s) { s->SetName(L"other"); }},
      {"values", Rule::Copied,
       [](IPermissionData* s, IPermissionData* c) {
         uint32_t a[4], b[4];
         s->GetValues(a);
         c->GetValues(b);
         return std::memcmp(a, b, sizeof a) == 0;
       },
       [](IPermissionData* s) {
         const uint32_t v[4] = {9, 9, 9, 9};
         s->SetValues(v);
       }},
      {"buffer", Rule::Shared,
       [](IPermissionData* s, IPermissionData* c) {
         CQKPtr<IBuffer> a, b;
         s->GetBuffer(a.Put());
         c->GetBuffer(b.Put());
         // The source buffer begins with 6 bytes and the change appends 4, so both sides should
         // report 10 afterwards.
         return a.Get() == b.Get() && a->GetSize() == b->GetSize();
       },
       [](IPermissionData* s) {
         // The shared buffer object grows; the copy sees it.
         CQKPtr<IBuffer> a;
         s->GetBuffer(a.Put());
         a.Query<IBufferBuilder>()->Append("more", 4);
       }},
  };
  RunRows<IPermissionData>(rows, [] {
    CQKPtr<IPermissionData> p;
    EXPECT_EQ(CreatePermissionData(p.Put()), S_OK);
    p->SetName(L"user");
    const uint32_t v[4] = {1, 2, 3, 4};
    p->SetValues(v);
    CQKPtr<IBuffer> buf;
    EXPECT_EQ(MakeBuffer("secret", 6, buf.Put()), S_OK);
    p->SetBuffer(buf.Get());
    return p;
  });
}

// Complements the table: editing the shared buffer reaches the copy, but giving the source another
// buffer only replaces the source's own reference. The copy still returns the first one.
TEST(InformationClone, ReplacingTheSourceBufferDoesNotReachTheCopy) {
  CQKPtr<IPermissionData> p, copy;
  ASSERT_EQ(CreatePermissionData(p.Put()), S_OK);
  CQKPtr<IBuffer> first, second, got;
  ASSERT_EQ(MakeBuffer("a", 1, first.Put()), S_OK);
  ASSERT_EQ(MakeBuffer("bb", 2, second.Put()), S_OK);
  p->SetBuffer(first.Get());
  ASSERT_EQ(p->Clone(copy.Put()), S_OK);
  p->SetBuffer(second.Get());
  copy->GetBuffer(got.Put());
  EXPECT_EQ(got.Get(), first.Get());
}

// Null members pass through the setters during cloning and stay null, with no failure. A null out
// pointer is refused for both kinds of object.
TEST(InformationClone, CloneWithoutDictionariesOrBufferHasNone) {
  CQKPtr<IChannelInformation> info, copy;
  ASSERT_EQ(CreateChannelInformation(info.Put()), S_OK);
  ASSERT_EQ(info->Clone(copy.Put()), S_OK);
  CQKPtr<IStringDictionary> d;
  EXPECT_EQ(copy->GetAttributes(d.Put()), S_OK);
  EXPECT_FALSE(d);
  CQKPtr<IPermissionData> p, pc;
  ASSERT_EQ(CreatePermissionData(p.Put()), S_OK);
  ASSERT_EQ(p->Clone(pc.Put()), S_OK);
  CQKPtr<IBuffer> b;
  EXPECT_EQ(pc->GetBuffer(b.Put()), S_OK);
  EXPECT_FALSE(b);
  EXPECT_EQ(p->Clone(nullptr), E_POINTER);
  EXPECT_EQ(info->Clone(nullptr), E_POINTER);
}

}  // namespace
