/*
 * Turns the text of a channel address into its form, end point and, for the station form, channel
 * id. ParseChannelAddress checks the length, upper-cases the text and takes off the prefix; a tail
 * starting with S= or C= goes straight to ParsePlainAddressTail, any other is deciphered first.
 * The fields are checked before ParseModeEndPoint is called, so a malformed end point causes no
 * host name lookup. A refusal gives an empty optional, with the reason in *error if the caller
 * passed a pointer.
 */
#include "zeptractrl/channeladdress.h"

#include <cwchar>

#include "platform/win32/text.h"

namespace {

// sizeof counts the terminating zero as well, hence the - 1.
constexpr size_t kPrefixLength = sizeof kChannelAddressPrefix / sizeof kChannelAddressPrefix[0] - 1;
static_assert(kPrefixLength == 14, "the prefix is 14 characters");

// substr stops at the end of the text, so a text shorter than the head is simply unequal.
bool StartsWith(std::wstring_view text, std::wstring_view head) { return text.substr(0, head.size()) == head; }

std::optional<ChannelAddress> Refuse(ChannelAddressError why, ChannelAddressError* error) {
  if (error) *error = why;
  return std::nullopt;
}

// A port field: one to five digits, then nothing but white space, at most
// 65535.
bool WellFormedPort(std::wstring_view port) {
  size_t at = 0;
  uint32_t value = 0;
  while (at < port.size() && platform::IsDigit(port[at])) {
    // A sixth digit is refused before it is added, so value stays at 99999 or less and cannot
    // overflow. Leading zeros count as digits: "00080" passes, "000080" does not.
    if (at == 5) return false;
    value = value * 10 + static_cast<uint32_t>(port[at++] - L'0');
  }
  // at is 0 for an empty field and for one that starts with a blank.
  if (at == 0 || value > 65535) return false;
  for (; at < port.size(); ++at)
    if (!platform::IsSpace(port[at])) return false;
  return true;
}

// A host field written in digits and dots only is meant as a dotted
// address and must read as one; anything else is a host name.
bool WellFormedHost(std::wstring_view host) {
  // One other character is enough to make it a name. A host of digits and dots with a part of 256
  // has none, so it must parse, and fails.
  for (wchar_t c : host)
    if (!platform::IsDigit(c) && c != L'.') return true;
  // The copy supplies the terminating zero that a view lacks.
  return ParseIpAddress(std::wstring(host).c_str()) != 0xFFFFFFFFu;
}

// "mode:host:port" with three fields, none empty (checked before any host
// name is looked up).
bool WellFormedEndPoint(std::wstring_view text) {
  const size_t first = text.find(L':');
  if (first == std::wstring_view::npos) return false;
  const size_t second = text.find(L':', first + 1);
  // Exactly two colons are allowed, so a further field after the port is refused.
  if (second == std::wstring_view::npos || text.find(L':', second + 1) != std::wstring_view::npos) return false;
  const std::wstring_view mode = text.substr(0, first);
  const std::wstring_view host = text.substr(first + 1, second - first - 1);
  const std::wstring_view port = text.substr(second + 1);
  // The mode only has to be there; its name is not checked here. The test for an empty host comes
  // before WellFormedHost, whose loop would find nothing in it.
  return !mode.empty() && !host.empty() && WellFormedHost(host) && WellFormedPort(port);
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
    case ChannelAddressError::kBadEndPoint:
      return "the end point is not mode:host:port with a dotted address or host name and a port up to 65535";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown error";
}

std::optional<ChannelAddress> ParsePlainAddressTail(std::wstring_view tail, bool resolveHostNames,
                                                    ChannelAddressError* error) {
  ChannelAddress address;
  if (StartsWith(tail, L"S=")) {
    const std::wstring_view rest = tail.substr(2);
    // Splits at the first bar; later ones stay in the channel id, which is taken as it is and may
    // be empty.
    const size_t bar = rest.find(L'|');
    if (bar == std::wstring_view::npos) return Refuse(ChannelAddressError::kNoChannelSeparator, error);
    const std::wstring endPoint(rest.substr(0, bar));
    if (!WellFormedEndPoint(endPoint)) return Refuse(ChannelAddressError::kBadEndPoint, error);
    address.form = ChannelAddressForm::kStation;
    address.endPoint = ParseModeEndPoint(endPoint.c_str(), resolveHostNames);
    address.channelId.assign(rest.substr(bar + 1));
  } else if (StartsWith(tail, L"C=")) {
    const std::wstring rest(tail.substr(2));
    // A missing colon has its own reason in this form only; in the station form it counts as a bad
    // end point.
    if (rest.find(L':') == std::wstring::npos) return Refuse(ChannelAddressError::kNoPortSeparator, error);
    if (!WellFormedEndPoint(rest)) return Refuse(ChannelAddressError::kBadEndPoint, error);
    address.form = ChannelAddressForm::kChannel;
    address.endPoint = ParseModeEndPoint(rest.c_str(), resolveHostNames);
  } else {
    return Refuse(ChannelAddressError::kUnknownForm, error);
  }
  // Overwrites an earlier reason, so a caller may use the same variable again.
  if (error) *error = ChannelAddressError::kNone;
  return address;
}

std::optional<ChannelAddress> ParseChannelAddress(const wchar_t* text, const ChannelAddressOptions& options,
                                                  ChannelAddressError* error) {
  if (text == nullptr) return Refuse(ChannelAddressError::kWrongPrefix, error);
  // Looks at no more than one character past the limit, which is enough to know that the text is
  // too long.
  const size_t length = wcsnlen(text, kMaxChannelAddressLength + 1);
  if (length > kMaxChannelAddressLength) return Refuse(ChannelAddressError::kTooLong, error);

  std::wstring upper(text, length);
  // Changes the whole text, not just the prefix: a channel id typed as "ch7" becomes "CH7", and an
  // enciphered tail is upper-cased before it is deciphered.
  for (wchar_t& c : upper) c = platform::UpperAZ(c);
  if (!StartsWith(upper, kChannelAddressPrefix)) return Refuse(ChannelAddressError::kWrongPrefix, error);

  const std::wstring_view tail = std::wstring_view(upper).substr(kPrefixLength);
  if (StartsWith(tail, L"S=") || StartsWith(tail, L"C="))
    return ParsePlainAddressTail(tail, options.resolveHostNames, error);

  // A key in the options takes the place of the built one.
  const ChannelAddressKey& key = options.key ? *options.key : BuildChannelAddressKey();
  const std::optional<std::wstring> plain = DecipherAddressTail(tail, key);
  if (!plain) return Refuse(ChannelAddressError::kUndecipherable, error);
  // The deciphered text is not upper-cased again, so it must begin with a capital S= or C=;
  // otherwise the reason is kUnknownForm, not kUndecipherable.
  return ParsePlainAddressTail(*plain, options.resolveHostNames, error);
}
