// The enciphered tail of a channel address: a triple-DES ciphertext (ECB,
// under the channel-address key) written in the 32-symbol code. The plain
// tail is 8-bit text (UTF-8 here) padded with zero bytes to whole 8-byte
// blocks; a tail that already fills its blocks has no padding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zeptractrl/addresskey.h"

// Longest address (in characters, prefix included) that is looked at; a
// longer one is refused before any work. Web pages keep addresses short.
constexpr uint32_t kMaxChannelAddressLength = 2048;

// Deciphers an enciphered tail (already upper-cased) with `key` into the
// plain tail. Nothing when the tail is longer than kMaxChannelAddressLength,
// its symbols decode to no bytes or to a count that is not a multiple of 8,
// the plaintext is empty, or a non-zero byte follows the first zero byte
// (the padding is zeros only, so that marks a wrong key or a damaged
// address).
std::optional<std::wstring> DecipherAddressTail(std::wstring_view tail, const ChannelAddressKey& key);
// The same with this build's key.
std::optional<std::wstring> DecipherAddressTail(std::wstring_view tail);

// Enciphers a plain tail into symbols that DecipherAddressTail reads back.
// Nothing for an empty tail, one holding a zero character, or one whose
// address would exceed kMaxChannelAddressLength. For tools and tests: the
// control itself only deciphers.
std::optional<std::string> EncipherAddressTail(std::wstring_view plainTail, const ChannelAddressKey& key);
