// gethostbyname over the system resolver.
#include <string>

#include "platform/net/sys.h"
#include "platform/net/winsock.h"

namespace {

constexpr int kMaxAddresses = 16;

struct HostEntry {
  std::string name;
  uint32_t addresses[kMaxAddresses];
  char* list[kMaxAddresses + 1];
  char* aliases[1] = {nullptr};
  hostent entry{};
};

}  // namespace

hostent* gethostbyname(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return nullptr;
  }
  thread_local HostEntry h;
  const int n = zepnet::sys::ResolveIPv4(name, h.addresses, kMaxAddresses);
  if (n < 0) {
    WSASetLastError(-n);
    return nullptr;
  }
  h.name = name;
  for (int i = 0; i < n; ++i) h.list[i] = reinterpret_cast<char*>(&h.addresses[i]);
  h.list[n] = nullptr;
  h.entry.h_name = h.name.data();
  h.entry.h_aliases = h.aliases;
  h.entry.h_addrtype = static_cast<short>(AF_INET);
  h.entry.h_length = 4;
  h.entry.h_addr_list = h.list;
  return &h.entry;
}
