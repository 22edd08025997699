// inet_addr and inet_ntoa.
#include <cstdio>

#include "platform/net/winsock.h"

namespace {

// One part of a dotted address: decimal, octal after a leading 0, hex after
// 0x. Advances `p`; false on a bad digit, an empty part or overflow of 32 bits.
bool ReadPart(const char*& p, uint64_t* value) {
  unsigned base = 10;
  if (*p == '0') {
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
      if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) return false;
    } else {
      base = 8;
    }
  }
  if (!(*p >= '0' && *p <= '9') && base != 16) return false;
  uint64_t v = 0;
  for (;; ++p) {
    unsigned d;
    if (*p >= '0' && *p <= '9')
      d = static_cast<unsigned>(*p - '0');
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      d = static_cast<unsigned>(*p - 'a' + 10);
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      d = static_cast<unsigned>(*p - 'A' + 10);
    else
      break;
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = v;
  return true;
}

}  // namespace

ULONG inet_addr(const char* cp) {
  if (!cp) return INADDR_NONE;
  uint64_t parts[4];
  int count = 0;
  const char* p = cp;
  for (;;) {
    if (count == 4 || !ReadPart(p, &parts[count])) return INADDR_NONE;
    ++count;
    if (*p == '\0') break;
    if (*p != '.') return INADDR_NONE;
    ++p;
  }
  // The last part fills the bytes the earlier ones left.
  uint64_t host = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return INADDR_NONE;
    host |= parts[i] << (24 - 8 * i);
  }
  uint64_t lastMax = 0xFFFFFFFFull >> (8 * (count - 1));
  if (parts[count - 1] > lastMax) return INADDR_NONE;
  host |= parts[count - 1];
  return htonl(static_cast<ULONG>(host));
}

char* inet_ntoa(in_addr in) {
  thread_local char text[16];
  ULONG h = ntohl(in.s_addr);
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", static_cast<unsigned>(h >> 24), static_cast<unsigned>((h >> 16) & 0xFF),
                static_cast<unsigned>((h >> 8) & 0xFF), static_cast<unsigned>(h & 0xFF));
  return text;
}
