// Text conversions of the diagnostic dumps (and of the proxy/stub module's
// property texts): numbers, addresses, connection types and end points.
#pragma once

#include <cstdint>
#include <string>

#include "shared/endpoint.h"

namespace debugtext {

// The text, or the empty text for null.
std::wstring CopyText(const wchar_t* text);

// Dotted decimal of a host-order IPv4 address: 0x7F000001 gives "127.0.0.1".
std::wstring Ipv4ToText(uint32_t address);

// The name the system's reverse lookup gives for the address; empty when it
// has none. Blocks for as long as the resolver takes.
std::wstring HostNameOf(uint32_t address);

// The host name when the reverse lookup gives one, else the dotted text.
std::wstring AddressToText(uint32_t address);

// 0 "ANY", 1 "HTTP", 16 "TCP", 17 "UDP", -1 "NONE"; any other value "".
std::wstring ConnectionTypeName(int32_t type);

// Decimal text.
std::wstring NumberText(int32_t value);
std::wstring NumberText(uint32_t value);

// `head` followed by `tail` (null tail: `head` alone).
std::wstring AppendText(const std::wstring& head, const wchar_t* tail);

// Address text (AddressToText with `resolve`, else Ipv4ToText), ":", port.
std::wstring EndPointToText(const IpEndPoint& endPoint, bool resolve);

// ConnectionTypeName(mode), ":", EndPointToText(address and port).
std::wstring ModeEndPointToText(const ModeEndPoint& endPoint, bool resolve);

// Replaces the reverse lookup behind HostNameOf (null restores the system
// resolver) and returns the one in place before. For tests.
using HostNameLookup = std::wstring (*)(uint32_t address);
HostNameLookup SetHostNameLookup(HostNameLookup lookup);

}  // namespace debugtext
