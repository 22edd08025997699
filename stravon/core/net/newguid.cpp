/*
 * Fills a GUID from getrandom, carrying on after short reads and interrupted calls, and writes the
 * caller's GUID only once all its bytes have arrived.
 */
#include "stravon/core/net/newguid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

HRESULT NewGuid(GUID* out) {
  if (out == nullptr) return E_POINTER;
  unsigned char bytes[sizeof(GUID)];
  size_t got = 0;
  // Bounded: a source that keeps failing or returning nothing is a failure.
  for (int attempt = 0; attempt < 16 && got < sizeof(bytes); ++attempt) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return E_FAIL;
    }
  }
  if (got < sizeof(bytes)) return E_FAIL;
  GUID g;
  std::memcpy(&g, bytes, sizeof(g));
  // The low 12 bits stay random and the top four become 4, so 0xABCD turns into 0x4BCD.
  g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);
  g.Data4[0] = static_cast<unsigned char>((g.Data4[0] & 0x3F) | 0x80);
  *out = g;
  return S_OK;
}
