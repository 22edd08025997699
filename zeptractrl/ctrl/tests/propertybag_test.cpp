// The property bag and the property exchange: text readings, missing names,
// and saving and loading.
#include "zeptractrl/ctrl/propertybag.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PropertyTexts, ReadAsWholeValuesOnly) {
  // For one text, whether each of the three readers takes it and what it then gives. A value
  // beside a false flag is only a filler and is not compared.
  struct Case {
    const wchar_t* text;
    bool isBool;
    bool boolValue;
    bool isLong;
    long longValue;
    bool isDouble;
    double doubleValue;
  };
  // A whole number that fits a long is also a bool, true unless it is 0. 2147483648 is one above
  // the largest long, so only the double reading is left. An exponent, as in 1e5, is refused by
  // all three.
  const Case cases[] = {
      {L"true", true, true, false, 0, false, 0},
      {L" FALSE ", true, false, false, 0, false, 0},
      {L"-1", true, true, true, -1, true, -1},
      {L"0", true, false, true, 0, true, 0},
      {L"40", true, true, true, 40, true, 40},
      {L"40.5", false, false, false, 0, true, 40.5},
      {L"+7", true, true, true, 7, true, 7},
      {L"2147483647", true, true, true, 2147483647, true, 2147483647.0},
      {L"2147483648", false, false, false, 0, true, 2147483648.0},
      {L"-2147483648", true, true, true, -2147483648L, true, -2147483648.0},
      {L"1e5", false, false, false, 0, false, 0},
      {L"NaN", false, false, false, 0, false, 0},
      {L"inf", false, false, false, 0, false, 0},
      {L"", false, false, false, 0, false, 0},
      {L"-", false, false, false, 0, false, 0},
      {L".", false, false, false, 0, false, 0},
      {L"1.2.3", false, false, false, 0, false, 0},
      {L"maybe", false, false, false, 0, false, 0},
      {L"\x0661", false, false, false, 0, false, 0},  // a digit of another script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text #" << (&c - cases));
    bool b = false;
    long l = 0;
    double d = 0;
    EXPECT_EQ(c.isBool, ParseBoolText(c.text, &b));
    if (c.isBool) {
      EXPECT_EQ(c.boolValue, b);
    }
    EXPECT_EQ(c.isLong, ParseLongText(c.text, &l));
    if (c.isLong) {
      EXPECT_EQ(c.longValue, l);
    }
    EXPECT_EQ(c.isDouble, ParseDoubleText(c.text, &d));
    if (c.isDouble) {
      EXPECT_DOUBLE_EQ(c.doubleValue, d);
    }
  }
  double d = 0;
  // The digits alone are well formed; 400 of them are refused for their length.
  EXPECT_FALSE(ParseDoubleText(std::wstring(400, L'9'), &d));  // too long a text
}

TEST(PropertyBag, NamesFoldAndWritesReplace) {
  CPropertyBag bag;
  bag.SetText(L"ChannelUrl", L"one");
  bag.SetText(L"CHANNELURL", L"two");
  // Both spellings fold to one name, so the second write replaced the first and no entry was
  // added.
  EXPECT_EQ(1u, bag.Size());
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(S_OK, bag.Read(L"channelurl", &v));
  ASSERT_EQ(VT_BSTR, v.vt);
  EXPECT_EQ(std::wstring(L"two"), v.bstrVal);
  // Frees the string before the same variable is used for the next reads.
  VariantClear(&v);
  EXPECT_EQ(E_INVALIDARG, bag.Read(L"Other", &v));
  EXPECT_EQ(E_POINTER, bag.Read(nullptr, &v));
}

TEST(PropExchange, SavesAndLoadsEachType) {
  CPropertyBag bag;
  bool b = true;
  long l = 7;
  double d = 42.5;
  std::wstring s = L"text";
  long version = 0;
  {
    // The second argument chooses the direction: false saves into the bag, true loads from it.
    CPropExchange px(&bag, false);
    // Saving stores the given 0x10000 and not the 0 held in version, as the lookups below show.
    EXPECT_TRUE(px.ExchangeVersion(&version, 0x10000));
    EXPECT_TRUE(px.ExchangeBool(L"B", &b));
    EXPECT_TRUE(px.ExchangeLong(L"L", &l));
    EXPECT_TRUE(px.ExchangeDouble(L"D", &d));
    EXPECT_TRUE(px.ExchangeString(L"S", &s));
  }
  EXPECT_EQ(VT_I4, bag.Find(L"_Version")->vt);
  EXPECT_EQ(0x10000, bag.Find(L"_Version")->lVal);
  // The targets start with values unlike the saved ones, so equality at the end can only come from
  // loading.
  bool b2 = false;
  long l2 = 0;
  double d2 = 0;
  std::wstring s2;
  CPropExchange px(&bag, true);
  // The 1 passed here does not replace the stored version: the bag's 0x10000 is what comes back.
  EXPECT_TRUE(px.ExchangeVersion(&version, 1));
  EXPECT_EQ(0x10000, version);
  EXPECT_TRUE(px.ExchangeBool(L"B", &b2));
  EXPECT_TRUE(px.ExchangeLong(L"L", &l2));
  EXPECT_TRUE(px.ExchangeDouble(L"D", &d2));
  EXPECT_TRUE(px.ExchangeString(L"S", &s2));
  EXPECT_EQ(b, b2);
  EXPECT_EQ(l, l2);
  EXPECT_EQ(d, d2);
  EXPECT_EQ(s, s2);
}

// A false result means that the property was not touched, so the value set beforehand serves as
// the default.
TEST(PropExchange, MissingOrUnreadableValuesKeepTheProperty) {
  CPropertyBag bag;
  bag.SetText(L"Volume", L"loud");
  bag.SetText(L"Mute", L"1");
  CPropExchange px(&bag, true);
  double volume = 30;
  bool mute = false, autoStart = true;
  std::wstring url = L"kept";
  // The name is found, but "loud" is no number, and 30 stays.
  EXPECT_FALSE(px.ExchangeDouble(L"Volume", &volume));
  EXPECT_EQ(30, volume);
  EXPECT_TRUE(px.ExchangeBool(L"Mute", &mute));
  EXPECT_TRUE(mute);
  EXPECT_FALSE(px.ExchangeBool(L"AutoStart", &autoStart));
  EXPECT_TRUE(autoStart);
  EXPECT_FALSE(px.ExchangeString(L"ChannelUrl", &url));
  EXPECT_EQ(L"kept", url);
  // An exchange without a bag answers like one whose names are all missing.
  CPropExchange none(nullptr, true);
  EXPECT_FALSE(none.ExchangeString(L"ChannelUrl", &url));
}

}  // namespace
