// Typed keys, the nested dictionary text and the flat form.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plexor/flatdictionary.h"
#include "plexor/propertytext.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/dictionarytext.h"

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Pairs come out in index order, so comparing two results checks the order of the entries as well
// as their content.
Pairs Entries(IStringDictionary* d) {
  Pairs out;
  for (int32_t i = 0; i < d->GetCount(); ++i) out.emplace_back(d->GetKey(i), d->GetValue(i));
  return out;
}

// A failed parse is recorded as a test failure here and then read as an empty list, so a row that
// expects no entries can't pass by way of an error.
Pairs Parse(const std::wstring& text) {
  CQKPtr<IStringDictionary> d;
  EXPECT_EQ(ParseDictionaryText(text, d.Put()), S_OK);
  return d ? Entries(d.Get()) : Pairs{};
}

// A type is read where the key starts with a bracket that is closed later, and the first closing
// bracket ends it: "[a]b]c" splits into "a" and "b]c". With no closing bracket, or with text
// before the opening one, the whole key is the name and the type is empty.
TEST(KeyTest, TypeAndName) {
  struct Case {
    const wchar_t* key;
    const wchar_t* type;
    const wchar_t* name;
  } cases[] = {
      {L"[]EndPoint", L"", L"EndPoint"},
      {L"EndPoint", L"", L"EndPoint"},
      {L"[abc", L"", L"[abc"},
      {L"[StringDictionary]Peers", L"StringDictionary", L"Peers"},
      {L"[a]b]c", L"a", L"b]c"},
      {L"", L"", L""},
      {L"x[a]b", L"", L"x[a]b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetKeyType(c.key), c.type) << c.key;
    EXPECT_EQ(GetKeyName(c.key), c.name) << c.key;
  }
  // A plain value is written with empty brackets, which read back as an empty type, just like a
  // key without brackets.
  EXPECT_EQ(MakeValueKey(L"IsReady"), L"[]IsReady");
  EXPECT_EQ(MakeStringDictionaryKey(L"Peers"), L"[StringDictionary]Peers");
}

// The first unescaped equals sign splits an entry, so a\=b=c=d gives key "a=b" and value "c=d".
// Empty entries between semicolons are dropped, and an entry without an equals sign becomes a key
// with an empty value. A repeated key keeps its first place but takes the last value: a=1;a=2;b=3
// gives a=2, then b=3. A lone backslash at the end stays as text.
TEST(ParseDictionaryTextTest, Table) {
  struct Case {
    const wchar_t* text;
    Pairs entries;
  } cases[] = {
      {L"a=1;b=2", {{L"a", L"1"}, {L"b", L"2"}}},
      {L"a\\;x=1", {{L"a;x", L"1"}}},
      {L"a=;;b", {{L"a", L""}, {L"b", L""}}},
      {L"k=v\\\\;m=n", {{L"k", L"v\\"}, {L"m", L"n"}}},
      {L"", {}},
      {L";;;", {}},
      {L"a\\=b=c=d", {{L"a=b", L"c=d"}}},
      {L"a=1;a=2;b=3", {{L"a", L"2"}, {L"b", L"3"}}},
      {L"tail\\", {{L"tail\\", L""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.entries) << c.text;
}

TEST(ParseDictionaryTextTest, InverseOfTheWrittenText) {
  CQKPtr<IStringDictionary> d;
  ASSERT_EQ(CreateStringDictionary(d.Put()), S_OK);
  // Key and value both hold each of the three marks, with a backslash last, where a missing escape
  // would swallow the separator that follows.
  d->Set(L"we;ird=key\\", L"va=l;ue\\");
  d->Set(L"plain", L"");
  EXPECT_EQ(Parse(FormatDictionaryText(d.Get())), Entries(d.Get()));
}

TEST(ParseDictionaryTextTest, RefusesOversizedText) {
  CQKPtr<IStringDictionary> d;
  // One character over the limit is enough for a refusal, and the caller's pointer stays null.
  EXPECT_EQ(ParseDictionaryText(std::wstring(kMaxDictionaryText + 1, L'a'), d.Put()), E_INVALIDARG);
  EXPECT_FALSE(d);
}

TEST(UnescapeRangeTest, DropsEscapingBackslashes) {
  EXPECT_EQ(UnescapeRange(L"a\\;b\\\\c\\"), L"a;b\\c\\");
}

TEST(PropertySettersTest, WriteValueKeys) {
  CQKPtr<IStringDictionary> d;
  ASSERT_EQ(CreateStringDictionary(d.Put()), S_OK);
  SetStringProperty(d.Get(), L"Name", L"text");
  SetBoolProperty(d.Get(), L"On", true);
  SetNumberProperty(d.Get(), L"Count", -12);
  // The setters take bare names and store them under "[]" keys, with the bool and the number
  // turned into text.
  EXPECT_EQ(Entries(d.Get()), (Pairs{{L"[]Name", L"text"}, {L"[]On", L"true"}, {L"[]Count", L"-12"}}));
  EXPECT_EQ(SetStringProperty(nullptr, L"x", L"y"), E_INVALIDARG);
}

// The type in a key decides how its value is flattened: a nested dictionary adds its name and a
// slash to the path, while other values keep the bare name. The order of the result follows the
// walk, depth first.
TEST(FlattenTest, NestedDictionariesOpenIntoPaths) {
  CQKPtr<IStringDictionary> inner, peers, props;
  ASSERT_EQ(CreateStringDictionary(inner.Put()), S_OK);
  ASSERT_EQ(CreateStringDictionary(peers.Put()), S_OK);
  ASSERT_EQ(CreateStringDictionary(props.Put()), S_OK);
  inner->Set(L"Deep", L"x;y");
  peers->Set(L"Peer #0", L"10.0.0.1");
  SetNestedDictionary(peers.Get(), L"More", inner.Get());
  SetStringProperty(props.Get(), L"Entry", L"TCP:0.0.0.0:80");
  SetNestedDictionary(props.Get(), L"Peers", peers.Get());
  // The escaped comma belongs to the second item, so the items are "a" and "b,c", joined with a
  // comma and a space into "a, b,c".
  props->Set(L"[StringCollection]List", L"a,b\\,c");
  // A type with no special handling is dropped from the key and its value is copied as it stands.
  props->Set(L"[Other]Kind", L"v");
  CQKPtr<IStringDictionary> flat;
  ASSERT_EQ(MakeFlatProperties(props.Get(), flat.Put()), S_OK);
  EXPECT_EQ(Entries(flat.Get()), (Pairs{{L"Entry", L"TCP:0.0.0.0:80"},
                                        {L"Peers/Peer #0", L"10.0.0.1"},
                                        {L"Peers/More/Deep", L"x;y"},
                                        {L"List", L"a, b,c"},
                                        {L"Kind", L"v"}}));
}

// The two keys differ in the source but both flatten to "Same". The second one fails the whole
// call, and no half-filled dictionary is handed out.
TEST(FlattenTest, KeyMetTwiceEndsTheWalk) {
  CQKPtr<IStringDictionary> props, flat;
  ASSERT_EQ(CreateStringDictionary(props.Put()), S_OK);
  props->Set(L"[]Same", L"1");
  props->Set(L"[x]Same", L"2");
  EXPECT_EQ(MakeFlatProperties(props.Get(), flat.Put()), E_UNEXPECTED);
  EXPECT_FALSE(flat);
}

TEST(FlattenTest, NullDictionaryAndDepthCap) {
  CQKPtr<IStringDictionary> target;
  ASSERT_EQ(CreateStringDictionary(target.Put()), S_OK);
  CFlatDictionaryWriter writer(target.Get(), L"/", L", ");
  EXPECT_EQ(FlattenDictionary(nullptr, writer), S_FALSE);

  // Nested texts escape their marks again at every level; a chain of
  // levels still opens into one path.
  CQKPtr<IStringDictionary> level;
  ASSERT_EQ(CreateStringDictionary(level.Put()), S_OK);
  // The leaf value carries all three marks, so one escape too many or too few at any level would
  // change the text read back at the end.
  level->Set(L"leaf", L"a;b=c\\");
  std::wstring path = L"leaf";
  for (int i = 0; i < 12; ++i) {
    CQKPtr<IStringDictionary> outer;
    ASSERT_EQ(CreateStringDictionary(outer.Put()), S_OK);
    SetNestedDictionary(outer.Get(), L"n", level.Get());
    level = outer;
    // The expected path grows in step with the nesting: after twelve rounds it is "n/" twelve
    // times, followed by "leaf".
    path = L"n/" + path;
  }
  CQKPtr<IStringDictionary> flat;
  ASSERT_EQ(MakeFlatProperties(level.Get(), flat.Put()), S_OK);
  ASSERT_EQ(flat->GetCount(), 1);
  EXPECT_EQ(flat->GetKey(0), path);
  EXPECT_STREQ(flat->GetValue(0), L"a;b=c\\");
}

// The address is printed from its highest byte down, so 0x7F000001 becomes 127.0.0.1. A mode
// without a name, 5 here, leaves the part before the first colon empty.
TEST(EndPointTextTest, NoNameResolution) {
  EXPECT_EQ(EndPointPropertyText(ModeEndPoint{EPM_TCP, 0x7F000001u, 8000}), L"TCP:127.0.0.1:8000");
  EXPECT_EQ(EndPointPropertyText(kNullModeEndPoint), L"NONE:255.255.255.255:65535");
  EXPECT_EQ(EndPointPropertyText(ModeEndPoint{5, 0, 1}), L":0.0.0.0:1");
}

}  // namespace
