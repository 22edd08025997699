/*
 * Turns end-point text into host-order numbers. ParseModeEndPoint cuts at the first colon and
 * passes the rest to ParseIpEndPoint, which cuts again and hands the pieces to the address and
 * port parsers. Parts fail separately: an unreadable one becomes all ones while the others keep
 * their values.
 */
#include "shared/endpoint.h"

#include <cstring>
#include <string>

#include "platform/net/winsock.h"
#include "platform/win32/text.h"

namespace {

// 8-bit form of an address text: characters outside ASCII cannot be part of
// a dotted address and become '?'.
std::string Narrow(const wchar_t* text) {
  std::string out;
  // The '?' makes inet_addr reject the text, whereas plain truncation could turn a wide character
  // into a digit.
  for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

}  // namespace

int32_t ParseEndPointMode(const wchar_t* text) {
  if (text == nullptr) return -1;
  struct {
    const wchar_t* name;
    int32_t mode;
  } static const kModes[] = {{L"TCP", EPM_TCP}, {L"UDP", EPM_UDP}, {L"HTTP", EPM_HTTP}, {L"ANY", EPM_ANY}};
  for (const auto& m : kModes)
    if (platform::EqualsFoldAZ(text, m.name)) return m.mode;
  return -1;
}

uint32_t ParseIpAddress(const wchar_t* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  // INADDR_NONE is all ones, so ntohl leaves the failure value unchanged.
  return ntohl(inet_addr(Narrow(text).c_str()));
}

uint32_t ResolveHostName(const wchar_t* text) {
  if (text == nullptr || platform::Trim(text).empty()) return 0xFFFFFFFFu;
  const std::string name = platform::WideToUtf8(text);
  if (name.find('\0') != std::string::npos) return 0xFFFFFFFFu;
  const hostent* h = gethostbyname(name.c_str());
  if (h == nullptr || h->h_addrtype != AF_INET || h->h_length < 4 || h->h_addr_list[0] == nullptr)
    return 0xFFFFFFFFu;
  in_addr first;
  // Copied out because the hostent belongs to Winsock and a later call may overwrite it.
  std::memcpy(&first, h->h_addr_list[0], sizeof first);
  return ntohl(first.s_addr);
}

uint16_t ParsePort(const wchar_t* text) {
  if (text == nullptr) return 0xFFFF;
  const wchar_t* p = text;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
  if (!platform::IsDigit(*p)) return 0xFFFF;
  uint32_t value = 0;
  while (platform::IsDigit(*p)) {
    value = value * 10 + static_cast<uint32_t>(*p++ - L'0');
    // Checked after each digit, so value never exceeds 65535 before the next multiplication and
    // cannot overflow.
    if (value > 65535) return 0xFFFF;
  }
  while (platform::IsSpace(*p)) ++p;
  if (*p != L'\0') return 0xFFFF;
  // "-80" gives 65536 - 80 = 65456; the mask turns "-0" into 0.
  return static_cast<uint16_t>(negative ? (65536u - value) & 0xFFFF : value);
}

IpEndPoint ParseIpEndPoint(const wchar_t* text, bool resolve) {
  if (text == nullptr) return kNullIpEndPoint;
  const std::wstring all = text;
  const size_t colon = all.find(L':');
  const std::wstring host = all.substr(0, colon);
  // Without a colon the port text is empty, which ParsePort reads as 0xFFFF.
  const std::wstring port = colon == std::wstring::npos ? std::wstring() : all.substr(colon + 1);
  IpEndPoint ep;
  ep.address = ParseIpAddress(host.c_str());
  if (resolve && ep.address == 0xFFFFFFFFu) ep.address = ResolveHostName(host.c_str());
  ep.port = ParsePort(port.c_str());
  return ep;
}

ModeEndPoint ParseModeEndPoint(const wchar_t* text, bool resolve) {
  if (text == nullptr) return kNullModeEndPoint;
  const std::wstring all = text;
  const size_t colon = all.find(L':');
  const std::wstring mode = all.substr(0, colon);
  const std::wstring rest = colon == std::wstring::npos ? std::wstring() : all.substr(colon + 1);
  const IpEndPoint ip = ParseIpEndPoint(rest.c_str(), resolve);
  // An unknown mode's -1 becomes 0xFFFFFFFF, which is EPM_NONE.
  return ModeEndPoint{static_cast<uint32_t>(ParseEndPointMode(mode.c_str())), ip.address, ip.port};
}
