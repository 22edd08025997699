#include "zeptractrl/channeladdress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Enciphered with the default key by an independent triple-DES tool.
constexpr wchar_t kAddressChannelForm[] = L"G484DXSYQLVAN6EH4JD2FET75BTY8AUF3CU9922";       // C=TCP:10.0.0.5:8000
constexpr wchar_t kAddressStationFormLower[] = L"KFG3C3B3EKUC26EH4JD2FET75B6WP87E9TASPBA";  // S=TCP:10.0.0.5:8000|xyz

// Without lookups a host name is still accepted, but its address stays 0xFFFFFFFF.
ChannelAddressOptions NoLookups() {
  ChannelAddressOptions options;
  options.resolveHostNames = false;
  return options;
}

TEST(ChannelAddress, PlainForms) {
  const struct {
    const wchar_t* text;
    ChannelAddressForm form;
    ModeEndPoint endPoint;
    const wchar_t* channelId;
  } cases[] = {
      {L"zeptra://live/C=tcp:10.0.0.5:8000", ChannelAddressForm::kChannel, {16, Ip(10, 0, 0, 5), 8000}, L""},
      {L"ZEPTRA://LIVE/S=TCP:10.0.0.5:8000|abc", ChannelAddressForm::kStation, {16, Ip(10, 0, 0, 5), 8000}, L"ABC"},
      {L"ZEPTRA://LIVE/S=TCP:1.2.3.4:80|A|B", ChannelAddressForm::kStation, {16, Ip(1, 2, 3, 4), 80}, L"A|B"},
      {L"ZEPTRA://LIVE/S=UDP:1.2.3.4:80|", ChannelAddressForm::kStation, {17, Ip(1, 2, 3, 4), 80}, L""},
      {L"ZEPTRA://LIVE/C=XYZ:1.2.3.4:80", ChannelAddressForm::kChannel, {EPM_NONE, Ip(1, 2, 3, 4), 80}, L""},
      {L"ZEPTRA://LIVE/C=TCP:1.2.3.4:65535 ", ChannelAddressForm::kChannel, {16, Ip(1, 2, 3, 4), 65535}, L""},
      {L"ZEPTRA://LIVE/C=TCP:10.1:0", ChannelAddressForm::kChannel, {16, Ip(10, 0, 0, 1), 0}, L""},
      // A host that is not a dotted address stays unresolved without lookups.
      {L"ZEPTRA://LIVE/S=ANY:server:1|\u00e9x", ChannelAddressForm::kStation, {0, 0xFFFFFFFFu, 1}, L"\u00e9X"},
  };
  for (const auto& c : cases) {
    // Starts with an error that cannot be right here, so the check below proves that success
    // writes kNone.
    ChannelAddressError error = ChannelAddressError::kTooLong;
    const std::optional<ChannelAddress> address = ParseChannelAddress(c.text, NoLookups(), &error);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(ChannelAddressError::kNone, error);
    EXPECT_EQ(c.form, address->form) << c.text;
    EXPECT_EQ(c.endPoint, address->endPoint) << c.text;
    EXPECT_EQ(c.channelId, address->channelId) << c.text;
  }
}

TEST(ChannelAddress, Refusals) {
  // The prefix is checked first and has to start at the first character; a leading blank is enough
  // to refuse it. X= is no plain form, so that tail is deciphered: X, T, C, P, 2, 3, 4 and 8 have
  // values, and eight symbols make 5 bytes, not a block.
  const struct {
    const wchar_t* text;
    ChannelAddressError error;
  } cases[] = {
      {nullptr, ChannelAddressError::kWrongPrefix},
      {L"", ChannelAddressError::kWrongPrefix},
      {L"ZEPTRA://LIVE", ChannelAddressError::kWrongPrefix},
      {L"ZEPTRA:/LIVE/C=TCP:1.2.3.4:80", ChannelAddressError::kWrongPrefix},
      {L" ZEPTRA://LIVE/C=TCP:1.2.3.4:80", ChannelAddressError::kWrongPrefix},
      {L"ZEPTRA://LIVE/S=TCP:10.0.0.5:8000", ChannelAddressError::kNoChannelSeparator},
      {L"ZEPTRA://LIVE/C=TCP", ChannelAddressError::kNoPortSeparator},
      {L"ZEPTRA://LIVE/", ChannelAddressError::kUndecipherable},
      {L"ZEPTRA://LIVE/X=TCP:1.2.3.4:80", ChannelAddressError::kUndecipherable},
      {L"ZEPTRA://LIVE/ABCDEFGH", ChannelAddressError::kUndecipherable},  // 5 bytes, not a block
  };
  for (const auto& c : cases) {
    ChannelAddressError error = ChannelAddressError::kNone;
    EXPECT_FALSE(ParseChannelAddress(c.text, NoLookups(), &error)) << (c.text ? c.text : L"(null)");
    EXPECT_EQ(c.error, error) << (c.text ? c.text : L"(null)");
  }
}

// An end point that is not "mode:host:port" with a readable port and, for a
// host in digits and dots, a dotted address is refused before any host name
// is looked up: a mistyped address is not valid, not a server out of reach.
TEST(ChannelAddress, MalformedEndPointsAreRefused) {
  const wchar_t* const tails[] = {
      L"C=TCP:999.1.1.1:80",     // an octet above 255
      L"C=TCP:1.2.3.4.5:80",     // five parts
      L"C=TCP:1.2.3.4:80:9",     // an extra field
      L"C=TCP:1.2.3.4:80:",      // an extra empty field
      L"C=TCP:1.2.3.4:65536",    // a port above 65535
      L"C=TCP:1.2.3.4:123456",   // six digits
      L"C=TCP:1.2.3.4:-1",       // a sign
      L"C=TCP:1.2.3.4:X",        // not a number
      L"C=TCP:1.2.3.4:",         // an empty port
      L"C=TCP:1.2.3.4",          // no port field
      L"C=TCP::80",              // an empty host
      L"C=:1.2.3.4:80",          // an empty mode
      L"C=::",                   // all empty
      L"S=TCP:999.1.1.1:80|CH",  // the station form likewise
      L"S=TCP:1.2.3.4:80:9|CH",
      L"S=TCP:1.2.3.4:99999|CH",
      L"S=TCP::80|CH",
  };
  for (const wchar_t* tail : tails) {
    for (bool lookups : {false, true}) {
      ChannelAddressOptions options = NoLookups();
      options.resolveHostNames = lookups;
      ChannelAddressError error = ChannelAddressError::kNone;
      const std::wstring text = std::wstring(kChannelAddressPrefix) + tail;
      EXPECT_FALSE(ParseChannelAddress(text.c_str(), options, &error)) << tail;
      EXPECT_EQ(ChannelAddressError::kBadEndPoint, error) << tail;
    }
  }
}

TEST(ChannelAddress, EncipheredForms) {
  // No key is set in the options, so the build's default key applies.
  std::optional<ChannelAddress> address =
      ParseChannelAddress((std::wstring(kChannelAddressPrefix) + kAddressChannelForm).c_str(), NoLookups());
  ASSERT_TRUE(address);
  EXPECT_EQ(ChannelAddressForm::kChannel, address->form);
  EXPECT_EQ((ModeEndPoint{16, Ip(10, 0, 0, 5), 8000}), address->endPoint);

  // The deciphered tail keeps its case; lower-case symbols in the address are
  // upper-cased first and count.
  std::wstring lower = kAddressStationFormLower;
  // Adding 32 turns an ASCII capital into its small letter; the digits among the symbols stay as
  // they are.
  for (wchar_t& c : lower) c = (c >= L'A' && c <= L'Z') ? c + 32 : c;
  address = ParseChannelAddress((L"zeptra://live/" + lower).c_str(), NoLookups());
  ASSERT_TRUE(address);
  EXPECT_EQ(ChannelAddressForm::kStation, address->form);
  EXPECT_EQ((ModeEndPoint{16, Ip(10, 0, 0, 5), 8000}), address->endPoint);
  // The id stays in small letters, whereas a plain address would have given XYZ.
  EXPECT_EQ(L"xyz", address->channelId);
}

// Upper-casing happens before deciphering, so it never reaches the deciphered text. There s= and
// c= are unknown forms, while the mode name is still matched in either case, as the tcp row shows.
TEST(ChannelAddress, DecipheredFormLettersAreExact) {
  ChannelAddressKey key{};
  ASSERT_TRUE(ChannelAddressKeyFromText("0123456789abcdef01234567", &key));
  ChannelAddressOptions options = NoLookups();
  // The options hold only a pointer, so key has to outlive each parse that uses them.
  options.key = &key;
  const struct {
    const wchar_t* plain;
    ChannelAddressError error;
  } cases[] = {
      {L"s=TCP:1.2.3.4:80|xyz", ChannelAddressError::kUnknownForm},
      {L"c=TCP:1.2.3.4:80", ChannelAddressError::kUnknownForm},
      {L"S=TCP:1.2.3.4:80", ChannelAddressError::kNoChannelSeparator},
      {L"C=TCP", ChannelAddressError::kNoPortSeparator},
      {L"S=tcp:1.2.3.4:80|xyz", ChannelAddressError::kNone},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> symbols = EncipherAddressTail(c.plain, key);
    ASSERT_TRUE(symbols);
    const std::wstring text = std::wstring(kChannelAddressPrefix) + std::wstring(symbols->begin(), symbols->end());
    // Neither outcome in the table is kTooLong, so a parse that left the error unset would be
    // noticed.
    ChannelAddressError error = ChannelAddressError::kTooLong;
    const std::optional<ChannelAddress> address = ParseChannelAddress(text.c_str(), options, &error);
    EXPECT_EQ(c.error, error) << c.plain;
    EXPECT_EQ(c.error == ChannelAddressError::kNone, address.has_value()) << c.plain;
  }
  // The same address under this build's key is refused.
  const std::optional<std::string> symbols = EncipherAddressTail(L"S=tcp:1.2.3.4:80|xyz", key);
  const std::wstring text = std::wstring(kChannelAddressPrefix) + std::wstring(symbols->begin(), symbols->end());
  // Only the refusal is checked, not its error: under another key the text is noise, and where
  // noise gets refused depends on the bytes that come out.
  EXPECT_FALSE(ParseChannelAddress(text.c_str(), NoLookups()));
}

TEST(ChannelAddress, LengthIsBounded) {
  std::wstring text = L"ZEPTRA://LIVE/S=TCP:1.2.3.4:80|";
  // Fills the id with x until the whole address, prefix included, has exactly the greatest length
  // allowed.
  text.resize(kMaxChannelAddressLength, L'x');
  const std::optional<ChannelAddress> address = ParseChannelAddress(text.c_str(), NoLookups());
  ASSERT_TRUE(address);
  EXPECT_EQ(kMaxChannelAddressLength - 31, address->channelId.size());
  // The bound itself is allowed; a single character more is refused as too long.
  text += L'x';
  ChannelAddressError error = ChannelAddressError::kNone;
  EXPECT_FALSE(ParseChannelAddress(text.c_str(), NoLookups(), &error));
  EXPECT_EQ(ChannelAddressError::kTooLong, error);
}

TEST(ChannelAddress, HostNamesAreLookedUpByDefault) {
  // "localhost" comes from the hosts file, so no network is needed.
  const std::optional<ChannelAddress> address = ParseChannelAddress(L"zeptra://live/C=TCP:localhost:8000");
  ASSERT_TRUE(address);
  EXPECT_EQ(16u, address->endPoint.mode);
  EXPECT_EQ(Ip(127, 0, 0, 1), address->endPoint.address);
  EXPECT_EQ(8000, address->endPoint.port);
  // The same text without lookups still parses, and only the address is left unresolved.
  EXPECT_EQ(0xFFFFFFFFu, ParseChannelAddress(L"zeptra://live/C=TCP:localhost:8000", NoLookups())->endPoint.address);
}

TEST(ChannelAddress, ErrorTextsAreDistinct) {
  // The list is written out by hand, so a new error value is covered only once it is added here.
  // kNone is included: its text has to differ from the others as well.
  const ChannelAddressError all[] = {ChannelAddressError::kNone,           ChannelAddressError::kTooLong,
                                     ChannelAddressError::kWrongPrefix,    ChannelAddressError::kUndecipherable,
                                     ChannelAddressError::kUnknownForm,    ChannelAddressError::kNoChannelSeparator,
                                     ChannelAddressError::kNoPortSeparator, ChannelAddressError::kBadEndPoint};
  for (auto a : all) {
    for (auto b : all) {
      if (a != b) {
        EXPECT_STRNE(ChannelAddressErrorText(a), ChannelAddressErrorText(b));
      }
    }
  }
}

}  // namespace
