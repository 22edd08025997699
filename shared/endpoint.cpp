#include "shared/endpoint.h"

#include <netdb.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <string>

#include "platform/win32/text.h"

namespace {

// 8-bit form of an address text: characters outside ASCII cannot be part of
// a dotted address and become '?'.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

bool IsDigitA(char c) { return c >= '0' && c <= '9'; }
bool IsSpaceA(char c) { return platform::IsSpace(static_cast<wchar_t>(static_cast<unsigned char>(c))); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The classic inet_aton reading; false when `s` is not an address.
bool ReadDotted(const char* s, uint32_t* out) {
  uint64_t parts[4];
  int count = 0;
  for (;;) {
    if (!IsDigitA(*s)) return false;
    uint64_t value = 0;
    int base = 10;
    if (*s == '0') {
      base = 8;
      ++s;
      if (*s == 'x' || *s == 'X') {
        base = 16;
        ++s;
      }
    }
    for (;;) {
      const int d = base == 16 ? HexValue(*s) : (IsDigitA(*s) ? *s - '0' : -1);
      if (d < 0 || d >= base) break;
      value = value * base + static_cast<uint64_t>(d);
      if (value > 0xFFFFFFFFu) return false;
      ++s;
    }
    parts[count++] = value;
    if (*s == '.') {
      if (count == 4) return false;
      ++s;
      continue;
    }
    break;
  }
  if (*s != '\0' && !IsSpaceA(*s)) return false;
  uint64_t addr = 0;
  switch (count) {
    case 1:
      addr = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return false;
      addr = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return false;
      addr = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      for (int i = 0; i < 4; ++i)
        if (parts[i] > 0xFF) return false;
      addr = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
      break;
  }
  *out = static_cast<uint32_t>(addr);
  return true;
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
  uint32_t addr = 0;
  return ReadDotted(Narrow(text).c_str(), &addr) ? addr : 0xFFFFFFFFu;
}

uint32_t ResolveHostName(const wchar_t* text) {
  if (text == nullptr || platform::Trim(text).empty()) return 0xFFFFFFFFu;
  const std::string name = platform::WideToUtf8(text);
  if (name.find('\0') != std::string::npos) return 0xFFFFFFFFu;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0xFFFFFFFFu;
  uint32_t addr = 0xFFFFFFFFu;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      addr = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
      break;
    }
  }
  freeaddrinfo(found);
  return addr;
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
    if (value > 65535) return 0xFFFF;
  }
  while (platform::IsSpace(*p)) ++p;
  if (*p != L'\0') return 0xFFFF;
  return static_cast<uint16_t>(negative ? (65536u - value) & 0xFFFF : value);
}

IpEndPoint ParseIpEndPoint(const wchar_t* text, bool resolve) {
  if (text == nullptr) return kNullIpEndPoint;
  const std::wstring all = text;
  const size_t colon = all.find(L':');
  const std::wstring host = all.substr(0, colon);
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
  return ModeEndPoint{static_cast<uint32_t>(ParseEndPointMode(mode.c_str())), ip.address, ip.port};
}
