// Channel addresses as a web page could give them: the input (UTF-8) is
// parsed as a whole address, as the tail after the prefix (which reaches the
// decipher path), and its raw bytes are decoded as symbols into too little
// room. A plain tail must also survive enciphering and deciphering unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "zeptractrl/addresssymbols.h"
#include "zeptractrl/channeladdress.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Parse(const std::wstring& text, const ChannelAddressOptions& options) {
  ChannelAddressError error = ChannelAddressError::kNone;
  const std::optional<ChannelAddress> address = ParseChannelAddress(text.c_str(), options, &error);
  Check(address.has_value() == (error == ChannelAddressError::kNone));
  if (address) Check(address->channelId.size() < kMaxChannelAddressLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * kMaxChannelAddressLength) return 0;
  const std::wstring text = platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  ChannelAddressOptions options;
  options.resolveHostNames = false;
  Parse(text, options);
  Parse(kChannelAddressPrefix + text, options);

  // Symbol decoding never writes past its room and counts what it skipped.
  const uint32_t room = static_cast<uint32_t>(size / 4);
  std::vector<uint8_t> out(room);
  uint32_t count = 0;
  const bool fits = DecodeAddressSymbols(data, static_cast<uint32_t>(size), out.data(), room, &count);
  Check(fits == (count <= room));
  Check(count <= size);

  // Enciphering and deciphering give the plain tail back.
  if (text.find(L'\0') == std::wstring::npos) {
    const ChannelAddressKey& key = BuildChannelAddressKey();
    const std::optional<std::string> symbols = EncipherAddressTail(text, key);
    if (symbols) {
      const std::optional<std::wstring> plain = DecipherAddressTail(std::wstring(symbols->begin(), symbols->end()), key);
      Check(plain.has_value() && *plain == text);
    }
  }
  return 0;
}
