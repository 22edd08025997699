/*
 * Checks the passage of an address tail through triple-DES and the symbol alphabet, in both
 * directions. Deciphering turns symbols into bytes, wants whole 8-byte blocks and takes the text
 * up to the first zero byte; a refusal comes back as an empty optional. Two ready-made literals
 * tie the result to an outside reference, so an error shared by both directions would still show.
 * The Encipher helper works on raw bytes and lets the tests build paddings that
 * EncipherAddressTail does not produce.
 */
#include "zeptractrl/addresscipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stravon/core/tripledes.h"
#include "zeptractrl/addresssymbols.h"

namespace {

// Widens char by char, which is right for the ASCII symbols used here but would not decode UTF-8.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Enciphered with the default key by an independent triple-DES tool.
constexpr char kChannelForm[] = "G484DXSYQLVAN6EH4JD2FET75BTY8AUF3CU9922";       // C=TCP:10.0.0.5:8000
constexpr char kStationFormLower[] = "KFG3C3B3EKUC26EH4JD2FET75B6WP87E9TASPBA";  // S=TCP:10.0.0.5:8000|xyz

// A key text is 24 lower-case hexadecimal digits whose characters are themselves the key bytes;
// they are not converted to 12 bytes.
ChannelAddressKey Key(const char* text) {
  ChannelAddressKey key{};
  EXPECT_TRUE(ChannelAddressKeyFromText(text, &key));
  return key;
}

// Symbols for raw plaintext bytes (any padding) under `key`.
std::string Encipher(const std::string& plain, const ChannelAddressKey& key) {
  TripleDesContext ctx;
  // The 24 bytes serve as three DES keys of 8 bytes each.
  TripleDesSetKeys(&ctx, key.bytes, key.bytes + 8, key.bytes + 16);
  // ECB leaves the length unchanged and this helper adds no padding, so plain has to be a multiple
  // of 8 bytes long.
  std::string cipher(plain.size(), '\0');
  uint32_t room = static_cast<uint32_t>(cipher.size());
  EXPECT_TRUE(TripleDesEncryptEcb(&ctx, reinterpret_cast<const uint8_t*>(plain.data()),
                                  static_cast<uint32_t>(plain.size()), reinterpret_cast<uint8_t*>(&cipher[0]), &room));
  return EncodeAddressSymbols(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size());
}

TEST(AddressKey, BuildKeyIsTheDefaultText) {
  ASSERT_TRUE(ChannelAddressKeyIsDefault());
  EXPECT_EQ(0, std::memcmp(BuildChannelAddressKey().bytes, "7d2f90c4e1b6a38f52d0c9e7", 24));
}

TEST(AddressKey, TextForm) {
  ChannelAddressKey key{};
  EXPECT_TRUE(ChannelAddressKeyFromText("0123456789abcdef01234567", &key));
  EXPECT_EQ(0, std::memcmp(key.bytes, "0123456789abcdef01234567", 24));
  // In turn: empty, one digit short, one digit over, upper case, and a letter outside a to f.
  const char* bad[] = {"", "0123456789abcdef0123456", "0123456789abcdef012345678", "0123456789ABCDEF01234567",
                       "0123456789abcdeg01234567"};
  for (const char* text : bad) EXPECT_FALSE(ChannelAddressKeyFromText(text, &key)) << text;
  // A refused text leaves the key from the last success untouched.
  EXPECT_EQ(0, std::memcmp(key.bytes, "0123456789abcdef01234567", 24));
}

TEST(AddressCipher, DeciphersKnownAddresses) {
  // The "?" stands in for a refusal, so a failed check prints a value instead of reading an empty
  // optional.
  EXPECT_EQ(L"C=TCP:10.0.0.5:8000", DecipherAddressTail(Wide(kChannelForm)).value_or(L"?"));
  EXPECT_EQ(L"S=TCP:10.0.0.5:8000|xyz", DecipherAddressTail(Wide(kStationFormLower)).value_or(L"?"));
}

TEST(AddressCipher, NoiseBetweenSymbolsChangesNothing) {
  std::wstring noisy;
  for (wchar_t c : Wide(kChannelForm)) {
    noisy += c;
    noisy += L"-I O01 ";
  }
  EXPECT_EQ(L"C=TCP:10.0.0.5:8000", DecipherAddressTail(noisy).value_or(L"?"));
}

TEST(AddressCipher, RefusesWhatIsNotWholeBlocks) {
  EXPECT_FALSE(DecipherAddressTail(L""));
  EXPECT_FALSE(DecipherAddressTail(L"-- 01 IO"));
  EXPECT_FALSE(DecipherAddressTail(L"ABCDEFGH"));                        // 5 bytes
  // 38 symbols hold 190 bits, that is 23 whole bytes, and 23 is not a multiple of 8.
  EXPECT_FALSE(DecipherAddressTail(Wide(kChannelForm).substr(0, 38)));  // 24 bytes less the last
}

TEST(AddressCipher, ThirteenSymbolsAreOneBlock) {
  const ChannelAddressKey key = BuildChannelAddressKey();
  // The explicit length keeps the three zero bytes, which a plain C string would lose. 13 symbols
  // hold 65 bits: one block and a spare bit.
  const std::string symbols = Encipher(std::string("C=A:B\0\0\0", 8), key);
  ASSERT_EQ(13u, symbols.size());
  EXPECT_EQ(L"C=A:B", DecipherAddressTail(Wide(symbols)).value_or(L"?"));
  // A full block without a zero is all plaintext.
  EXPECT_EQ(L"C=AB:CDE", DecipherAddressTail(Wide(Encipher("C=AB:CDE", key))).value_or(L"?"));
}

TEST(AddressCipher, WrongKeyOrBadPadding) {
  // Under another key the text comes out as noise (refused later by the parser,
  // or here when a zero byte lands before the end).
  EXPECT_NE(L"C=TCP:10.0.0.5:8000", DecipherAddressTail(Wide(kChannelForm), Key("00000000000000000000000a")).value_or(L""));
  const ChannelAddressKey key = BuildChannelAddressKey();
  // Once a zero has ended the text, only zeros may follow; the X behind it makes the padding
  // invalid.
  EXPECT_FALSE(DecipherAddressTail(Wide(Encipher(std::string("C=A:B\0X\0", 8), key))));
  // An empty plaintext.
  EXPECT_FALSE(DecipherAddressTail(Wide(Encipher(std::string(8, '\0'), key))));
}

TEST(AddressCipher, LengthIsBounded) {
  const ChannelAddressKey key = BuildChannelAddressKey();
  // Spaces carry no value, so this would decode to the one block; its length refuses it first.
  std::wstring tail = Wide(Encipher(std::string("C=A:B\0\0\0", 8), key));
  tail.append(kMaxChannelAddressLength, L' ');
  EXPECT_FALSE(DecipherAddressTail(tail));
  EXPECT_TRUE(DecipherAddressTail(tail.substr(0, kMaxChannelAddressLength - 14)));
}

TEST(AddressCipher, EncipherRoundTrips) {
  const ChannelAddressKey key = Key("0123456789abcdef01234567");
  // The lengths fall on different sides of a block boundary: C=A:BCDEF is one character over 8.
  // The second tail has characters beyond ASCII, which must survive the way through bytes.
  const std::wstring tails[] = {L"C=TCP:10.0.0.5:8000", L"S=HTTP:stream.example:80|Kanal \u00e9\u4e2d", L"C=A:BCDEF",
                                L"S=:|"};
  for (const std::wstring& tail : tails) {
    const std::optional<std::string> symbols = EncipherAddressTail(tail, key);
    ASSERT_TRUE(symbols);
    EXPECT_EQ(tail, DecipherAddressTail(Wide(*symbols), key).value_or(L"?"));
    EXPECT_FALSE(DecipherAddressTail(Wide(*symbols)).value_or(L"?") == tail);  // not under the build key
  }
  // ECB uses no random start value, so equal text and key give equal symbols and can be compared
  // with the literal.
  EXPECT_EQ(std::string(kChannelForm), EncipherAddressTail(L"C=TCP:10.0.0.5:8000", BuildChannelAddressKey()));
  EXPECT_FALSE(EncipherAddressTail(L"", key));
  // A zero inside the text would read as the start of the padding and cut the address short, so it
  // is refused.
  EXPECT_FALSE(EncipherAddressTail(std::wstring(L"C=A\0B", 5), key));
  EXPECT_FALSE(EncipherAddressTail(L"C=A:" + std::wstring(kMaxChannelAddressLength, L'x'), key));
}

}  // namespace
