/*
 * Turns an enciphered address tail into plain text and back. Deciphering goes from symbols to
 * ciphertext bytes, through triple DES, to a check of the zero padding and then to wide text;
 * enciphering takes the same steps in reverse. Nothing is kept between calls, and the key schedule
 * is built anew each time.
 */
#include "zeptractrl/addresscipher.h"

#include <vector>

#include "platform/win32/text.h"
#include "stravon/core/tripledes.h"
#include "zeptractrl/addresssymbols.h"

namespace {

// The prefix "ZEPTRA://LIVE/" comes before every tail.
constexpr uint32_t kMaxTailLength = kMaxChannelAddressLength - 14;

TripleDesContext ContextFor(const ChannelAddressKey& key) {
  TripleDesContext ctx;
  TripleDesSetKeys(&ctx, key.bytes, key.bytes + 8, key.bytes + 16);
  return ctx;
}

// The 8-bit form of a tail for decoding. A character outside ASCII can never
// be a symbol; it becomes '?', which carries no value either.
std::vector<uint8_t> SymbolBytes(std::wstring_view tail) {
  std::vector<uint8_t> bytes;
  bytes.reserve(tail.size() + 1);
  // Without the range check a cast would keep only the low byte: U+0141 would become 0x41, the
  // symbol 'A'. The test for negative values matters where wchar_t is signed.
  for (wchar_t c : tail) bytes.push_back(c >= 0 && c < 0x80 ? static_cast<uint8_t>(c) : '?');
  bytes.push_back(0);  // the terminating zero is part of the input and carries no value
  return bytes;
}

}  // namespace

std::optional<std::wstring> DecipherAddressTail(std::wstring_view tail, const ChannelAddressKey& key) {
  if (tail.size() > kMaxTailLength) return std::nullopt;
  const std::vector<uint8_t> symbols = SymbolBytes(tail);
  const uint32_t n = static_cast<uint32_t>(symbols.size());
  // Eight symbols give five bytes, so n bytes always hold the result.
  std::vector<uint8_t> cipher(n);
  uint32_t count = 0;
  if (!DecodeAddressSymbols(symbols.data(), n, cipher.data(), n, &count)) return std::nullopt;
  // Whole DES blocks only. For example, 13 symbols give 5 bytes from the first eight and 3 from
  // the other five, which is one block.
  if (count == 0 || count % 8 != 0) return std::nullopt;
  std::vector<uint8_t> plain(n);
  uint32_t room = n;
  const TripleDesContext ctx = ContextFor(key);
  if (!TripleDesDecryptEcb(&ctx, cipher.data(), count, plain.data(), &room)) return std::nullopt;
  size_t length = 0;
  while (length < count && plain[length] != 0) ++length;
  // A first byte of zero means an empty text, which is refused.
  if (length == 0) return std::nullopt;
  for (size_t i = length; i < count; ++i)
    if (plain[i] != 0) return std::nullopt;
  return platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(plain.data()), length));
}

std::optional<std::wstring> DecipherAddressTail(std::wstring_view tail) {
  return DecipherAddressTail(tail, BuildChannelAddressKey());
}

std::optional<std::string> EncipherAddressTail(std::wstring_view plainTail, const ChannelAddressKey& key) {
  // A zero character would be read back as the start of the padding.
  if (plainTail.empty() || plainTail.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  std::string plain = platform::WideToUtf8(plainTail);
  if (plain.size() > kMaxTailLength) return std::nullopt;
  // Rounds up to whole blocks: 10 bytes become 16, while 8 stay 8.
  plain.resize((plain.size() + 7) / 8 * 8, '\0');
  std::vector<uint8_t> cipher(plain.size());
  uint32_t room = static_cast<uint32_t>(cipher.size());
  const TripleDesContext ctx = ContextFor(key);
  if (!TripleDesEncryptEcb(&ctx, reinterpret_cast<const uint8_t*>(plain.data()), static_cast<uint32_t>(plain.size()),
                           cipher.data(), &room))
    return std::nullopt;
  std::string symbols = EncodeAddressSymbols(cipher.data(), cipher.size());
  // The symbols are longer than the plain bytes, so the limit is checked again: 1264 padded bytes
  // give 2023 symbols and pass, 1272 give 2036 and exceed 2034.
  if (symbols.size() > kMaxTailLength) return std::nullopt;
  return symbols;
}
