/*
 * Checks triple DES in ECB mode against known answers and against the rules of its buffer
 * interface. Three 8-byte keys are set into a context, which the encrypt and decrypt calls then
 * use without changing it. The room argument works both ways: it carries the output capacity in
 * and the number of bytes produced out. Input that is not whole blocks, or that does not fit, must
 * fail without touching the output or the room value.
 */
#include "stravon/core/tripledes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Spaces may separate groups of digits, as between cipher blocks. The loop needs two characters
// for a byte, so a single leftover digit is dropped.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; p[0] && p[1]; p += 2) {
    while (*p == ' ') ++p;
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
  }
  return out;
}

// Leaves out the terminating zero, so the 24-character sample sentence gives exactly three blocks.
std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// The key setup reads 8 bytes from each vector, so shorter keys must not be passed.
TripleDesContext Keys(const std::vector<uint8_t>& k1, const std::vector<uint8_t>& k2, const std::vector<uint8_t>& k3) {
  TripleDesContext ctx;
  EXPECT_EQ(S_OK, TripleDesSetKeys(&ctx, k1.data(), k2.data(), k3.data()));
  return ctx;
}

std::vector<uint8_t> Encrypt(const TripleDesContext& ctx, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size());
  // Starts as the size of the output buffer; after a successful call it must equal the input size,
  // because ECB adds no padding of its own.
  uint32_t room = static_cast<uint32_t>(out.size());
  EXPECT_TRUE(TripleDesEncryptEcb(&ctx, in.data(), static_cast<uint32_t>(in.size()), out.data(), &room));
  EXPECT_EQ(in.size(), room);
  return out;
}

std::vector<uint8_t> Decrypt(const TripleDesContext& ctx, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(in.size());
  uint32_t room = static_cast<uint32_t>(out.size());
  EXPECT_TRUE(TripleDesDecryptEcb(&ctx, in.data(), static_cast<uint32_t>(in.size()), out.data(), &room));
  EXPECT_EQ(in.size(), room);
  return out;
}

struct SingleDesCase {
  const char* key;
  const char* plain;  // hex
  const char* cipher;
};

// Published single-DES known answers (FIPS 46 worked example and the NIST
// variable-plaintext / variable-key tables); with K1 = K2 = K3 the triple
// cipher must reproduce them.
const SingleDesCase kSingleDes[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"0123456789ABCDEF", "4E6F772069732074 68652074696D6520 666F7220616C6C20",
     "3FA40E8A984D4815 6A271787AB8883F9 893D51EC4B563B53"},
};

// Triple DES encrypts with K1, decrypts with K2 and encrypts with K3. With equal keys the first
// two stages cancel, leaving one DES encryption, so single-DES tables can test it.
TEST(TripleDes, EqualKeysReproduceSingleDesKnownAnswers) {
  for (const auto& c : kSingleDes) {
    SCOPED_TRACE(c.key);
    const auto key = Hex(c.key);
    const TripleDesContext ctx = Keys(key, key, key);
    EXPECT_EQ(Hex(c.cipher), Encrypt(ctx, Hex(c.plain)));
    EXPECT_EQ(Hex(c.plain), Decrypt(ctx, Hex(c.cipher)));
  }
}

TEST(TripleDes, ThreeKeyKnownAnswer) {
  // The three-key example of NIST SP 800-67.
  const TripleDesContext ctx = Keys(Hex("0123456789ABCDEF"), Hex("23456789ABCDEF01"), Hex("456789ABCDEF0123"));
  const auto cipher = Hex("A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900");
  EXPECT_EQ(cipher, Encrypt(ctx, Bytes("The qufck brown fox jump")));
  EXPECT_EQ(Bytes("The qufck brown fox jump"), Decrypt(ctx, cipher));
}

TEST(TripleDes, KeyOrderMatters) {
  const auto a = Hex("0123456789ABCDEF"), b = Hex("23456789ABCDEF01"), c = Hex("456789ABCDEF0123");
  const auto plain = Bytes("The qufck brown fox jump");
  // Reversing the three keys must change the result; an implementation that mixed up K1 and K3 in
  // both directions would still pass a round trip.
  EXPECT_NE(Encrypt(Keys(a, b, c), plain), Encrypt(Keys(c, b, a), plain));
}

TEST(TripleDes, ParityBitsAreIgnored) {
  auto k1 = Hex("0123456789ABCDEF"), k2 = Hex("23456789ABCDEF01"), k3 = Hex("456789ABCDEF0123");
  const auto plain = Bytes("The qufck brown fox jump");
  const auto expected = Encrypt(Keys(k1, k2, k3), plain);
  // DES uses the upper seven bits of a key byte, and the lowest is for parity. Flipping it, as
  // from 0x01 to 0x00, must give the same cipher, so expected is computed before the keys change.
  for (auto* k : {&k1, &k2, &k3})
    for (auto& byte : *k) byte ^= 1;
  EXPECT_EQ(expected, Encrypt(Keys(k1, k2, k3), plain));
}

TEST(TripleDes, EqualBlocksGiveEqualBlocks) {
  const TripleDesContext ctx = Keys(Hex("0123456789ABCDEF"), Hex("23456789ABCDEF01"), Hex("456789ABCDEF0123"));
  // This is the first block of the known answer, twice. ECB does not chain blocks, so both decrypt
  // to "The qufc" whatever their position.
  const auto cipher = Hex("A826FD8CE53B855F A826FD8CE53B855F");
  const auto plain = Decrypt(ctx, cipher);
  EXPECT_EQ(Bytes("The qufcThe qufc"), plain);
}

TEST(TripleDes, LengthsThatAreNotWholeBlocksFailAndWriteNothing) {
  const auto key = Hex("0123456789ABCDEF");
  const TripleDesContext ctx = Keys(key, key, key);
  const std::vector<uint8_t> in(16, 0x5A);
  for (uint32_t length : {1u, 7u, 9u, 15u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> out(16, 0xEE);
    uint32_t room = 16;
    EXPECT_FALSE(TripleDesDecryptEcb(&ctx, in.data(), length, out.data(), &room));
    EXPECT_FALSE(TripleDesEncryptEcb(&ctx, in.data(), length, out.data(), &room));
    // Checked after both calls, so neither direction may have altered the capacity on failure.
    EXPECT_EQ(16u, room);
    EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), out);
  }
}

TEST(TripleDes, TooLittleRoomFailsAndWritesNothing) {
  const auto key = Hex("0123456789ABCDEF");
  const TripleDesContext ctx = Keys(key, key, key);
  const std::vector<uint8_t> in(16, 0x5A);
  std::vector<uint8_t> out(16, 0xEE);
  // One of the two blocks would fit, but the call must refuse the whole input instead of writing
  // part of it.
  uint32_t room = 8;
  EXPECT_FALSE(TripleDesDecryptEcb(&ctx, in.data(), 16, out.data(), &room));
  EXPECT_EQ(8u, room);
  EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), out);
  // Without a room pointer the capacity is unknown, so the call fails even though the input is one
  // whole block.
  EXPECT_FALSE(TripleDesDecryptEcb(&ctx, in.data(), 8, out.data(), nullptr));
}

TEST(TripleDes, EmptyInputSucceeds) {
  const auto key = Hex("0123456789ABCDEF");
  const TripleDesContext ctx = Keys(key, key, key);
  uint32_t room = 0;
  EXPECT_TRUE(TripleDesDecryptEcb(&ctx, nullptr, 0, nullptr, &room));
  EXPECT_EQ(0u, room);
  // A capacity above zero shows that room is set to the 0 bytes produced and not merely left as it
  // was.
  room = 99;
  uint8_t unused = 0xEE;
  EXPECT_TRUE(TripleDesDecryptEcb(&ctx, nullptr, 0, &unused, &room));
  EXPECT_EQ(0u, room);
  EXPECT_EQ(0xEE, unused);
}

TEST(TripleDes, DecipherInPlaceAndRoundTrip) {
  const TripleDesContext ctx = Keys(Hex("0123456789ABCDEF"), Hex("23456789ABCDEF01"), Hex("456789ABCDEF0123"));
  std::vector<uint8_t> plain(64);
  // The factor is odd, so the 64 bytes all differ and a misplaced byte or block cannot go
  // unnoticed.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 37 + 5);
  std::vector<uint8_t> buf = Encrypt(ctx, plain);
  EXPECT_NE(plain, buf);
  uint32_t room = static_cast<uint32_t>(buf.size());
  // Input and output are the same buffer, so a block must be read completely before its result is
  // stored over it.
  ASSERT_TRUE(TripleDesDecryptEcb(&ctx, buf.data(), room, buf.data(), &room));
  EXPECT_EQ(plain, buf);
}

}  // namespace
