#include "zeptractrl/channeladdress.h"

#include <cwchar>

#include "platform/win32/text.h"

namespace {

constexpr size_t kPrefixLength = sizeof kChannelAddressPrefix / sizeof kChannelAddressPrefix[0] - 1;
static_assert(kPrefixLength == 14, "the prefix is 14 characters");

bool StartsWith(std::wstring_view text, std::wstring_view head) { return text.substr(0, head.size()) == head; }

std::optional<ChannelAddress> Refuse(ChannelAddressError why, ChannelAddressError* error) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

const char* ChannelAddressErrorText(ChannelAddressError error) {
  switch (error) {
    case ChannelAddressError::kNone:
      return "no error";
    case ChannelAddressError::kTooLong:
      return "the address is too long";
    case ChannelAddressError::kWrongPrefix:
      return "the address does not begin with ZEPTRA://LIVE/";
    case ChannelAddressError::kUndecipherable:
      return "the enciphered address cannot be deciphered (damaged, or made with another key)";
    case ChannelAddressError::kUnknownForm:
      return "the deciphered address begins with neither S= nor C=";
    case ChannelAddressError::kNoChannelSeparator:
      return "the station form has no | before the channel id";
    case ChannelAddressError::kNoPortSeparator:
      return "the channel form has no : in its end point";
  }
  return "unknown error";
}

std::optional<ChannelAddress> ParsePlainAddressTail(std::wstring_view tail, bool resolveHostNames,
                                                    ChannelAddressError* error) {
  ChannelAddress address;
  if (StartsWith(tail, L"S=")) {
    const std::wstring_view rest = tail.substr(2);
    const size_t bar = rest.find(L'|');
    if (bar == std::wstring_view::npos) return Refuse(ChannelAddressError::kNoChannelSeparator, error);
    const std::wstring endPoint(rest.substr(0, bar));
    address.form = ChannelAddressForm::kStation;
    address.endPoint = ParseModeEndPoint(endPoint.c_str(), resolveHostNames);
    address.channelId.assign(rest.substr(bar + 1));
  } else if (StartsWith(tail, L"C=")) {
    const std::wstring rest(tail.substr(2));
    if (rest.find(L':') == std::wstring::npos) return Refuse(ChannelAddressError::kNoPortSeparator, error);
    address.form = ChannelAddressForm::kChannel;
    address.endPoint = ParseModeEndPoint(rest.c_str(), resolveHostNames);
  } else {
    return Refuse(ChannelAddressError::kUnknownForm, error);
  }
  if (error) *error = ChannelAddressError::kNone;
  return address;
}

std::optional<ChannelAddress> ParseChannelAddress(const wchar_t* text, const ChannelAddressOptions& options,
                                                  ChannelAddressError* error) {
  if (text == nullptr) return Refuse(ChannelAddressError::kWrongPrefix, error);
  const size_t length = wcsnlen(text, kMaxChannelAddressLength + 1);
  if (length > kMaxChannelAddressLength) return Refuse(ChannelAddressError::kTooLong, error);

  std::wstring upper(text, length);
  for (wchar_t& c : upper) c = platform::UpperAZ(c);
  if (!StartsWith(upper, kChannelAddressPrefix)) return Refuse(ChannelAddressError::kWrongPrefix, error);

  const std::wstring_view tail = std::wstring_view(upper).substr(kPrefixLength);
  if (StartsWith(tail, L"S=") || StartsWith(tail, L"C="))
    return ParsePlainAddressTail(tail, options.resolveHostNames, error);

  const ChannelAddressKey& key = options.key ? *options.key : BuildChannelAddressKey();
  const std::optional<std::wstring> plain = DecipherAddressTail(tail, key);
  if (!plain) return Refuse(ChannelAddressError::kUndecipherable, error);
  return ParsePlainAddressTail(*plain, options.resolveHostNames, error);
}
