// Reverse lookup of an IPv4 address through the network layer.
#include <cstdint>
#include <string>

#include "platform/net/winsock.h"
#include "platform/win32/text.h"

namespace debugtext {

std::wstring SystemHostNameOf(uint32_t address) {
  const ULONG netOrder = htonl(address);
  const hostent* h = gethostbyaddr(reinterpret_cast<const char*>(&netOrder), 4, AF_INET);
  if (h == nullptr || h->h_name == nullptr) return std::wstring();
  return platform::Utf8ToWide(h->h_name);
}

}  // namespace debugtext
