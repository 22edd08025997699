/*
 * Converts between bytes and 5-bit symbols by way of a 40-bit group, the smallest size that holds
 * whole numbers of both. Both directions share one alphabet, from which the decoding table is
 * computed at compile time.
 */
#include "zeptractrl/addresssymbols.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
static_assert(sizeof kAlphabet == 33, "32 symbols");

constexpr std::array<int8_t, 256> MakeValues() {
  std::array<int8_t, 256> values{};
  // Zero is the value of 'A', so bytes without a value need -1.
  for (auto& v : values) v = -1;
  for (int i = 0; i < 32; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}

constexpr std::array<int8_t, 256> kValues = MakeValues();

}  // namespace

int AddressSymbolValue(uint8_t symbol) { return kValues[symbol]; }

bool DecodeAddressSymbols(const uint8_t* symbols, uint32_t byteCount, uint8_t* out, uint32_t capacity,
                          uint32_t* decodedCount) {
  uint64_t total = 0;
  bool fits = true;
  uint32_t at = 0;
  if (symbols == nullptr) byteCount = 0;
  while (at < byteCount) {
    uint64_t bits = 0;
    unsigned k = 0;
    while (k < 8 && at < byteCount) {
      const int v = kValues[symbols[at++]];
      // A skipped byte does not count towards k, so a group may continue across separators.
      if (v < 0) continue;
      bits = (bits << 5) | static_cast<uint64_t>(v);
      ++k;
    }
    if (k == 0) break;
    // Moves a short group to the top: two symbols are 10 bits, shifted by 30, and give one byte.
    bits <<= 40 - 5 * k;
    const unsigned emit = (5 * k) / 8;
    // Once false, `fits` stays false and writing stops, but total keeps counting.
    if (emit > 0 && (out == nullptr || total + emit > capacity)) fits = false;
    if (fits) {
      for (unsigned i = 0; i < emit; ++i) out[total + i] = static_cast<uint8_t>(bits >> (32 - 8 * i));
    }
    total += emit;
  }
  if (decodedCount) *decodedCount = static_cast<uint32_t>(total);
  return fits;
}

std::string EncodeAddressSymbols(const uint8_t* data, size_t size) {
  std::string out;
  if (data == nullptr) return out;
  out.reserve((size + 4) / 5 * 8);
  static constexpr unsigned kSymbolsFor[6] = {0, 2, 4, 5, 7, 8};
  for (size_t at = 0; at < size; at += 5) {
    const unsigned n = size - at < 5 ? static_cast<unsigned>(size - at) : 5;
    uint64_t bits = 0;
    // Missing bytes count as zero: a lone 0xFF gives the values 31 and 28, written "96".
    for (unsigned i = 0; i < 5; ++i) bits = (bits << 8) | (i < n ? data[at + i] : 0);
    for (unsigned s = 0; s < kSymbolsFor[n]; ++s) out.push_back(kAlphabet[(bits >> (35 - 5 * s)) & 31]);
  }
  return out;
}
