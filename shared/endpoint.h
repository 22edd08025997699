// Network addresses: the mode end point (transport mode, IPv4 address, port),
// the plain IP end point, and their text forms.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

enum EndPointMode : uint32_t {
  EPM_ANY = 0,
  EPM_HTTP = 1,
  EPM_TCP = 16,
  EPM_UDP = 17,
  EPM_NONE = 0xFFFFFFFFu,
};

#pragma pack(push, 1)
// 10 bytes, no padding; the same bytes travel in kernel messages.
struct ModeEndPoint {
  uint32_t mode;     // EndPointMode
  uint32_t address;  // IPv4, host byte order (first dotted number is the top byte)
  uint16_t port;     // host byte order
};
#pragma pack(pop)
static_assert(sizeof(ModeEndPoint) == 10, "ModeEndPoint is 10 bytes on the wire");

struct IpEndPoint {
  uint32_t address;  // IPv4, host byte order
  uint16_t port;
};

constexpr ModeEndPoint kNullModeEndPoint{EPM_NONE, 0xFFFFFFFFu, 0xFFFF};
constexpr IpEndPoint kNullIpEndPoint{0xFFFFFFFFu, 0xFFFF};

inline bool operator==(const ModeEndPoint& a, const ModeEndPoint& b) {
  return a.mode == b.mode && a.address == b.address && a.port == b.port;
}
inline bool operator!=(const ModeEndPoint& a, const ModeEndPoint& b) { return !(a == b); }
inline bool operator==(const IpEndPoint& a, const IpEndPoint& b) {
  return a.address == b.address && a.port == b.port;
}
inline bool operator!=(const IpEndPoint& a, const IpEndPoint& b) { return !(a == b); }

// "TCP" 16, "UDP" 17, "HTTP" 1, "ANY" 0 (any letter case); anything else,
// "NONE" and null give -1.
int32_t ParseEndPointMode(const wchar_t* text);

// A dotted IPv4 address read by the classic inet_addr rules (one to four
// parts, each decimal, octal with a leading 0 or hex with 0x; nothing may
// follow, white space neither). Host order; 0xFFFFFFFF when it is not an
// address.
uint32_t ParseIpAddress(const wchar_t* text);

// Looks the name up (IPv4 only); host order, 0xFFFFFFFF when it has no IPv4
// address. An empty or blank name never resolves (it would name this host).
uint32_t ResolveHostName(const wchar_t* text);

// A port text: decimal with an optional sign, from the first character,
// optionally followed by white space and nothing else; at most 65535 in
// magnitude; a minus sign negates modulo 65536. 0xFFFF when unreadable.
uint16_t ParsePort(const wchar_t* text);

// "host:port" (the port optional). The host is looked up by name only when
// `resolve` is set and it is not a dotted address.
IpEndPoint ParseIpEndPoint(const wchar_t* text, bool resolve);

// "mode:host:port", e.g. "TCP:192.168.0.10:8000".
ModeEndPoint ParseModeEndPoint(const wchar_t* text, bool resolve);
