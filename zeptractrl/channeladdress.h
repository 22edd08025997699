// Channel addresses: the text a web page gives the player control to say
// what to play.
//
//   ZEPTRA://LIVE/S=<end point>|<channel id>   a channel reached through a station
//   ZEPTRA://LIVE/C=<end point>                a channel server reached directly
//   ZEPTRA://LIVE/<symbols>                    either plain tail, enciphered
//
// The whole text is upper-cased (letters a-z) before it is read, so plain
// forms give upper-case end points and channel ids; a deciphered tail keeps
// its own case and must begin with "S=" or "C=" exactly. An end point is
// "mode:host:port" (shared/endpoint.h): exactly three fields, none empty, a
// port of at most five digits up to 65535 and, for a host written in digits
// and dots, a dotted address; anything else is refused as not valid, so that
// a mistyped address is not reported as a server that cannot be reached. An
// unknown mode word and a host name that does not resolve give -1 in that
// field rather than a refusal here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/endpoint.h"
#include "zeptractrl/addresscipher.h"
#include "zeptractrl/addresskey.h"

constexpr wchar_t kChannelAddressPrefix[] = L"ZEPTRA://LIVE/";

enum class ChannelAddressForm {
  kStation,  // S=: a station's end point and a channel id
  kChannel,  // C=: a channel server's end point, no id
};

struct ChannelAddress {
  ChannelAddressForm form = ChannelAddressForm::kChannel;
  ModeEndPoint endPoint = kNullModeEndPoint;
  std::wstring channelId;  // station form only; may be empty or hold further "|"
};

// Why an address was refused.
enum class ChannelAddressError {
  kNone,
  kTooLong,             // more than kMaxChannelAddressLength characters
  kWrongPrefix,         // no "ZEPTRA://LIVE/" at the start (or no text)
  kUndecipherable,      // neither plain form, and deciphering failed
  kUnknownForm,         // deciphered, but begins with neither "S=" nor "C="
  kNoChannelSeparator,  // station form without "|"
  kNoPortSeparator,     // channel form without ":"
  kBadEndPoint,         // not "mode:host:port", an empty field, a bad port or a bad dotted address
};

// A short English description of the error, for tools.
const char* ChannelAddressErrorText(ChannelAddressError error);

struct ChannelAddressOptions {
  const ChannelAddressKey* key = nullptr;  // null: this build's key
  bool resolveHostNames = true;            // look up hosts that are not dotted addresses
};

// Parses a channel address. Nothing when it is refused (*error says why when
// given). Host names are looked up synchronously through the system
// resolver when the options ask for it.
std::optional<ChannelAddress> ParseChannelAddress(const wchar_t* text, const ChannelAddressOptions& options = {},
                                                  ChannelAddressError* error = nullptr);

// Reads a plain tail ("S=..." or "C=..."), case as given.
std::optional<ChannelAddress> ParsePlainAddressTail(std::wstring_view tail, bool resolveHostNames,
                                                    ChannelAddressError* error = nullptr);
