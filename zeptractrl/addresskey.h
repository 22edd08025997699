// The channel-address key: the triple-DES key under which enciphered channel
// addresses travel. It is a 24-character text of lower-case hexadecimal
// digits whose character codes (not the digits' values) are the 24 key bytes:
// bytes 0-7 the first DES key, 8-15 the second, 16-23 the third.
//
// The key is a build setting shared with whoever produces enciphered
// addresses. It is never logged, printed or dumped.
#pragma once

#include <cstdint>
#include <string_view>

struct ChannelAddressKey {
  uint8_t bytes[24];
};

// This build's key.
const ChannelAddressKey& BuildChannelAddressKey();
// True when the build uses the built-in default key.
bool ChannelAddressKeyIsDefault();

// A key from its text form (exactly 24 lower-case hexadecimal digits); false,
// leaving *key unchanged, for any other text.
bool ChannelAddressKeyFromText(std::string_view text, ChannelAddressKey* key);
