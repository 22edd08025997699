// Reverse lookup of an IPv4 address through the system resolver.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/win32/text.h"

namespace debugtext {

std::wstring SystemHostNameOf(uint32_t address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return std::wstring();
  return platform::Utf8ToWide(host);
}

}  // namespace debugtext
