/*
 * Checks the 32-symbol alphabet that carries bytes as text: five bits a symbol, highest bits
 * first, so eight symbols make five bytes. Decoding skips characters without a value, drops the
 * bits left over at the end and counts the bytes needed even when the output has no room for them.
 * Encoding is checked as the inverse of decoding and against a result computed elsewhere.
 */
#include "zeptractrl/addresssymbols.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Decode(const std::string& symbols, bool* ok = nullptr) {
  // Five bits a symbol never need more bytes than there are symbols; the extra byte keeps the
  // buffer non-empty for empty input.
  std::vector<uint8_t> out(symbols.size() + 1);
  uint32_t count = 0;
  const bool fits = DecodeAddressSymbols(reinterpret_cast<const uint8_t*>(symbols.data()),
                                         static_cast<uint32_t>(symbols.size()), out.data(),
                                         static_cast<uint32_t>(out.size()), &count);
  if (ok) *ok = fits;
  out.resize(count);
  return out;
}

TEST(AddressSymbols, Values) {
  const struct {
    char symbol;
    int value;
  } cases[] = {{'A', 0},  {'H', 7},  {'J', 8},  {'N', 12}, {'P', 13}, {'Z', 23}, {'2', 24}, {'9', 31},
               {'I', -1}, {'O', -1}, {'0', -1}, {'1', -1}, {'a', -1}, {'-', -1}, {' ', -1}, {'\0', -1}};
  for (const auto& c : cases) EXPECT_EQ(c.value, AddressSymbolValue(static_cast<uint8_t>(c.symbol))) << c.symbol;
  int valued = 0;
  // Trying all 256 byte values shows that no character outside the alphabet has a value.
  for (int b = 0; b < 256; ++b) valued += AddressSymbolValue(static_cast<uint8_t>(b)) >= 0;
  EXPECT_EQ(32, valued);
}

TEST(AddressSymbols, BytesPerGroupLength) {
  // k symbols give floor(5k / 8) bytes.
  const unsigned bytes[9] = {0, 0, 1, 1, 2, 3, 3, 4, 5};
  for (unsigned k = 0; k <= 8; ++k) EXPECT_EQ(bytes[k], Decode(std::string(k, 'B')).size()) << k;
  EXPECT_EQ(8u, Decode(std::string(13, 'Z')).size());  // 5 + 3: one block
  EXPECT_EQ(5u, Decode(std::string(8, 'Z')).size());
}

TEST(AddressSymbols, KnownGroup) {
  // "AB" "CD" ... : values 0,1,2,3,4,5,6,7 -> bits 00000 00001 00010 00011 00100 00101 00110 00111
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x44, 0x32, 0x14, 0xC7}), Decode("ABCDEFGH"));
  EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Decode("99999999"));
  // The low bits of a short group are dropped: "99" is 10 one-bits, one byte.
  EXPECT_EQ((std::vector<uint8_t>{0xFF}), Decode("99"));
}

TEST(AddressSymbols, ValuelessCharactersAreSkippedWhereverTheyStand) {
  const std::string clean = "KFG3C3B3EKUC26EH4JD2";
  const std::string noisy = "-K FG3IC3OB3 0EK1UC-26EH4JD2 -\n";
  // Groups of eight count valued symbols only, so noise cannot shift the bits of those that
  // follow.
  EXPECT_EQ(Decode(clean), Decode(noisy));
}

TEST(AddressSymbols, CapacityIsNeverExceededAndTheCountIsKept) {
  const std::string symbols(16, 'Z');  // 10 bytes
  uint8_t out[12];
  std::memset(out, 0xAB, sizeof out);
  uint32_t count = 0;
  // The first group fills 5 of the 7 bytes. The second needs 5 more and is left out whole, yet the
  // count still reports all 10, which tells a caller the size to provide.
  EXPECT_FALSE(DecodeAddressSymbols(reinterpret_cast<const uint8_t*>(symbols.data()), 16, out, 7, &count));
  EXPECT_EQ(10u, count);
  for (int i = 5; i < 12; ++i) EXPECT_EQ(0xAB, out[i]) << i;  // the second group did not fit at all
  EXPECT_TRUE(DecodeAddressSymbols(reinterpret_cast<const uint8_t*>(symbols.data()), 16, out, 10, &count));
  EXPECT_EQ(10u, count);
  // Nothing to write needs no room.
  EXPECT_TRUE(DecodeAddressSymbols(reinterpret_cast<const uint8_t*>("-Z-"), 3, nullptr, 0, &count));
  EXPECT_EQ(0u, count);
  EXPECT_TRUE(DecodeAddressSymbols(nullptr, 5, nullptr, 0, &count));
  EXPECT_EQ(0u, count);
}

TEST(AddressSymbols, EncodeIsTheInverse) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 23; ++i) data.push_back(static_cast<uint8_t>(i * 37 + 11));
  // Symbols for the bytes left after whole groups, 8r / 5 rounded up. 13 bytes take 2 * 8 + 5 = 21
  // symbols.
  const unsigned symbolsFor[6] = {0, 2, 4, 5, 7, 8};
  for (size_t n = 0; n <= data.size(); ++n) {
    const std::string symbols = EncodeAddressSymbols(data.data(), n);
    EXPECT_EQ(n / 5 * 8 + symbolsFor[n % 5], symbols.size()) << n;
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + n), Decode(symbols)) << n;
  }
  // Independently computed: bytes 0..12.
  std::vector<uint8_t> ramp(13);
  for (int i = 0; i < 13; ++i) ramp[i] = static_cast<uint8_t>(i);
  EXPECT_EQ("AAASEA2EAWDAQCAKBJFS2", EncodeAddressSymbols(ramp.data(), ramp.size()));
}

}  // namespace
