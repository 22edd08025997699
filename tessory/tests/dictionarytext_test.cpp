/*
 * Checks the text form of a string dictionary, where key=value pairs are joined by ';' and a
 * backslash escapes ';', '=' and the backslash itself. Escaping is tested alone, then through
 * formatting a whole dictionary, then through storing one dictionary as a string value inside
 * another.
 */
#include <gtest/gtest.h>

#include "shared/qkptr.h"
#include "tessory/common/stringdictionary.h"
#include "tessory/dictionarytext.h"

namespace {

CQKPtr<IStringDictionary> NewDictionary() {
  CQKPtr<IStringDictionary> d;
  CreateStringDictionary(d.Put());
  return d;
}

TEST(DictionaryText, Escape) {
  struct Case {
    const wchar_t* text;
    const wchar_t* escaped;
  } cases[] = {
      {L"", L""}, {L"plain", L"plain"}, {L"a;b", L"a\\;b"}, {L"k=v", L"k\\=v"}, {L"c:\\x", L"c:\\\\x"},
      {L";=\\", L"\\;\\=\\\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeDictionaryText(c.text), c.escaped) << c.text;
}

TEST(DictionaryText, FormatKeepsOrderAndEscapes) {
  CQKPtr<IStringDictionary> d = NewDictionary();
  EXPECT_EQ(FormatDictionaryText(d.Get()), L"");
  EXPECT_EQ(FormatDictionaryText(nullptr), L"");
  d->Set(L"z", L"1");
  d->Set(L"a=b", L"x;y");
  d->Set(L"empty", L"");
  EXPECT_EQ(FormatDictionaryText(d.Get()), L"z=1;a\\=b=x\\;y;empty=");
}

TEST(DictionaryText, SetNestedDictionaryUsesTheTypedKey) {
  CQKPtr<IStringDictionary> target = NewDictionary();
  CQKPtr<IStringDictionary> nested = NewDictionary();
  nested->Set(L"[]x", L"a;b");
  EXPECT_EQ(SetNestedDictionary(target.Get(), L"sub", nested.Get()), S_OK);
  // The inner dictionary is kept as one formatted string, so its value a;b gains a backslash.
  // Brackets are not escaped, which leaves the inner key []x as it was.
  EXPECT_STREQ(target->Get(L"[StringDictionary]sub"), L"[]x=a\\;b");
  EXPECT_EQ(SetNestedDictionary(target.Get(), L"none", nullptr), S_OK);
  EXPECT_TRUE(target->Exists(L"[StringDictionary]none"));
  EXPECT_STREQ(target->Get(L"[StringDictionary]none"), L"");
  EXPECT_EQ(SetNestedDictionary(nullptr, L"x", nested.Get()), E_INVALIDARG);
  EXPECT_EQ(TypedKey(L"", L"k"), L"[]k");
}

}  // namespace
