/*
 * Runs DES three times per 8-byte block, driven by a table of 48 round keys. TripleDesSetKeys must
 * fill the context first; the encrypt and decrypt entry points then pass one of its two schedules
 * to CryptEcb, which hands each block to CryptBlock. Direction lies in the order of the round keys
 * alone, so both ways share the same round code. No state passes from one block to the next. The
 * S-box and permutation lookups are built at compile time, where two assertions check the tables.
 */
#include "stravon/core/tripledes.h"

#include <cstddef>

namespace {

// Bit positions count from 1 at the most significant bit of the block, as
// the standard's tables do.

constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,  //
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,  //
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,  //
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Undoes kInitialPermutation: entry 0 is 40, and entry 39 of the initial table is 1, so bit 1
// returns to its place.
constexpr uint8_t kFinalPermutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,  //
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,  //
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,  //
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Applied only while kSp is built; Feistel gets its effect from the lookup.
constexpr uint8_t kRoundPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Bits 8, 16, 24 and so on up to 64 are absent, which drops the lowest bit of each key byte. The
// first 28 entries form the C half, the last 28 the D half.
constexpr uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,  //
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,  //
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,  //
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// The first 24 entries draw on C (1 to 28), the last 24 on D (29 to 56), so S-boxes 0 to 3 are
// keyed from C and 4 to 7 from D.
constexpr uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  //
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,  //
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so both halves are back at their starting position after round 16.
constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// The eight S-boxes, each four rows of sixteen.
constexpr uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6, 15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6, 1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9, 3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2, 7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit i+1 of the result is bit table[i] of the `inBits`-wide input.
template <size_t N>
constexpr uint64_t Permute(uint64_t in, unsigned inBits, const uint8_t (&table)[N]) {
  // Table entries must lie in 1..inBits: entry 1 shifts by inBits - 1 and picks the top bit, while
  // 0 would shift a 64-bit value by 64, which is undefined. The N result bits end up
  // right-aligned.
  uint64_t out = 0;
  for (size_t i = 0; i < N; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1u);
  return out;
}

// S-box j combined with the round permutation: for each 6-bit input, the
// 32-bit contribution to f after P.
struct SpTables {
  // The eight boxes fill disjoint bits of the word, four each, so their entries can be joined with
  // OR.
  uint32_t sp[8][64];
};

constexpr SpTables MakeSpTables() {
  SpTables t{};
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned b = 0; b < 64; ++b) {
      // The outer two bits choose the row, the middle four the column: b = 27 (011011) gives row
      // 1, column 13, where box 0 holds 5.
      const unsigned row = ((b >> 4) & 2u) | (b & 1u);
      const unsigned col = (b >> 1) & 0xFu;
      // Box 0 goes to the top four bits and box 7 to the lowest, so that 5 becomes 0x50000000
      // before the permutation.
      const uint64_t s = static_cast<uint64_t>(kSBoxes[j][row * 16 + col]) << (28 - 4 * j);
      t.sp[j][b] = static_cast<uint32_t>(Permute(s, 32, kRoundPermutation));
    }
  }
  return t;
}

constexpr SpTables kSp = MakeSpTables();

// Sixteen columns can fill exactly bits 0 to 15 only when all values differ; a repeated value
// leaves a gap and one above 15 sets a higher bit.
constexpr bool SBoxRowsArePermutations() {
  for (const auto& box : kSBoxes) {
    for (unsigned row = 0; row < 4; ++row) {
      unsigned seen = 0;
      for (unsigned col = 0; col < 16; ++col) seen |= 1u << box[row * 16 + col];
      if (seen != 0xFFFFu) return false;
    }
  }
  return true;
}
static_assert(SBoxRowsArePermutations(), "every S-box row holds 0..15 once");

// The - 1 turns a bit position counted from 1 into an array index.
constexpr bool FinalInvertsInitial() {
  for (unsigned i = 0; i < 64; ++i)
    if (kInitialPermutation[kFinalPermutation[i] - 1] != i + 1) return false;
  return true;
}
static_assert(FinalInvertsInitial(), "the final permutation inverts the initial one");

// Byte 0 becomes the top byte, so position 1 in the tables is its highest bit, whatever the
// machine's byte order.
uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void StoreBig64(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// The 16 encryption round keys of one DES key.
void MakeRoundKeys(const uint8_t key[8], uint64_t roundKeys[16]) {
  // C is the upper 28 bits of the 56-bit choice, D the lower 28.
  const uint64_t cd = Permute(LoadBig64(key), 64, kPermutedChoice1);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFFu;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFFu;
  for (int r = 0; r < 16; ++r) {
    const unsigned s = kKeyShifts[r];
    // A rotation within 28 bits: 0x8000001 by 1 gives 0x0000003, the mask removing what went past
    // bit 27. The rotated halves carry over to the next round.
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
    roundKeys[r] = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPermutedChoice2);
  }
}

uint32_t Feistel(uint32_t r, uint64_t roundKey) {
  // The expansion: a 34-bit window holding bit 32, bits 1..32, then bit 1;
  // S-box j reads the six bits starting at window position 4j.
  const uint64_t window = (static_cast<uint64_t>(r & 1u) << 33) | (static_cast<uint64_t>(r) << 1) | (r >> 31);
  uint32_t out = 0;
  for (unsigned j = 0; j < 8; ++j) {
    // For j = 0 the shifts 28 and 42 select the top six bits of window and key; for j = 7 both are
    // 0. Neighbouring groups share two window bits.
    const unsigned six = static_cast<unsigned>(((window >> (28 - 4 * j)) ^ (roundKey >> (42 - 6 * j))) & 0x3Fu);
    out |= kSp.sp[j][six];
  }
  return out;
}

// Three DES passes over one block; the final and initial permutations between
// passes cancel out and are left away.
void CryptBlock(const uint64_t schedule[48], const uint8_t in[8], uint8_t out[8]) {
  // The whole block is read before anything is stored, which lets `in` and `out` coincide.
  const uint64_t block = Permute(LoadBig64(in), 64, kInitialPermutation);
  uint32_t l = static_cast<uint32_t>(block >> 32);
  uint32_t r = static_cast<uint32_t>(block);
  for (int pass = 0; pass < 3; ++pass) {
    for (int round = 0; round < 16; ++round) {
      const uint32_t next = l ^ Feistel(r, schedule[pass * 16 + round]);
      l = r;
      r = next;
    }
    // Without this exchange, a pass with the round keys reversed would not undo a forward pass.
    const uint32_t t = l;  // the pass ends with the halves swapped
    l = r;
    r = t;
  }
  StoreBig64(Permute((static_cast<uint64_t>(l) << 32) | r, 64, kFinalPermutation), out);
}

// *room is the capacity on entry and the byte count on success; a refusal leaves it as it was. A
// length of 20 is refused, while 0 passes even with null buffers.
bool CryptEcb(const uint64_t schedule[48], const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* room) {
  if (room == nullptr || length % 8 != 0 || *room < length) return false;
  if (length > 0 && (in == nullptr || out == nullptr)) return false;
  // The length is a multiple of 8, so `off` meets it exactly and cannot wrap.
  for (uint32_t off = 0; off < length; off += 8) CryptBlock(schedule, in + off, out + off);
  *room = length;
  return true;
}

}  // namespace

HRESULT TripleDesSetKeys(TripleDesContext* ctx, const uint8_t k1[8], const uint8_t k2[8], const uint8_t k3[8]) {
  uint64_t r1[16], r2[16], r3[16];
  MakeRoundKeys(k1, r1);
  MakeRoundKeys(k2, r2);
  MakeRoundKeys(k3, r3);
  // The decryption schedule is the encryption one read backwards: decrypt[i] equals encrypt[47 -
  // i]. With equal keys the second pass undoes the first, leaving one DES.
  for (int i = 0; i < 16; ++i) {
    ctx->encrypt[i] = r1[i];            // E(K1)
    ctx->encrypt[16 + i] = r2[15 - i];  // D(K2)
    ctx->encrypt[32 + i] = r3[i];       // E(K3)
    ctx->decrypt[i] = r3[15 - i];       // D(K3)
    ctx->decrypt[16 + i] = r2[i];       // E(K2)
    ctx->decrypt[32 + i] = r1[15 - i];  // D(K1)
  }
  return S_OK;
}

bool TripleDesDecryptEcb(const TripleDesContext* ctx, const uint8_t* in, uint32_t length, uint8_t* out,
                         uint32_t* room) {
  return CryptEcb(ctx->decrypt, in, length, out, room);
}

bool TripleDesEncryptEcb(const TripleDesContext* ctx, const uint8_t* in, uint32_t length, uint8_t* out,
                         uint32_t* room) {
  return CryptEcb(ctx->encrypt, in, length, out, room);
}
