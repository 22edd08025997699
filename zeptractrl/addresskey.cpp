/*
 * Supplies the channel-address key as raw bytes, either from the build's constant or from checked
 * text.
 */
#include "zeptractrl/addresskey.h"

#include <cstring>

#include "zeptractrl/channeladdresskey.h"

namespace {

ChannelAddressKey MakeBuildKey() {
  ChannelAddressKey key;
  std::memcpy(key.bytes, channeladdresskey::kBytes, sizeof key.bytes);
  return key;
}

}  // namespace

const ChannelAddressKey& BuildChannelAddressKey() {
  // Copied on the first call, which is thread-safe; the reference stays valid afterwards.
  static const ChannelAddressKey key = MakeBuildKey();
  return key;
}

bool ChannelAddressKeyIsDefault() { return channeladdresskey::kIsDefault; }

bool ChannelAddressKeyFromText(std::string_view text, ChannelAddressKey* key) {
  if (key == nullptr || text.size() != sizeof key->bytes) return false;
  // Capitals are refused because 'A' and 'a' would give different key bytes.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  std::memcpy(key->bytes, text.data(), sizeof key->bytes);
  return true;
}
