// gethostbyname over the system resolver.
#include <cstring>
#include <string>

#include "platform/net/sys.h"
#include "platform/net/winsock.h"

namespace {

// Answers both lookups with a hostent whose pointers lead into one per-thread HostEntry, so a
// result holds only until the same thread's next lookup in either direction. Failures record an
// error code and return null.
constexpr int kMaxAddresses = 16;

struct HostEntry {
  std::string name;
  uint32_t addresses[kMaxAddresses];
  char* list[kMaxAddresses + 1];
  char* aliases[1] = {nullptr};
  hostent entry{};
};

HostEntry& ThreadEntry() {
  thread_local HostEntry h;
  return h;
}

hostent* Fill(HostEntry& h, const char* name, int count) {
  h.name = name;
  // The list has one slot more than the address array: with the full 16 addresses the terminating
  // null still fits at index 16.
  for (int i = 0; i < count; ++i) h.list[i] = reinterpret_cast<char*>(&h.addresses[i]);
  h.list[count] = nullptr;
  // Taken only after the assignment above, which may move the string's storage.
  h.entry.h_name = h.name.data();
  h.entry.h_aliases = h.aliases;
  h.entry.h_addrtype = static_cast<short>(AF_INET);
  h.entry.h_length = 4;
  h.entry.h_addr_list = h.list;
  return &h.entry;
}

hostent* Fail(int code) {
  WSASetLastError(code);
  return nullptr;
}

}  // namespace

hostent* gethostbyname(const char* name) {
  if (name == nullptr || name[0] == '\0') return Fail(WSAHOST_NOT_FOUND);
  HostEntry& h = ThreadEntry();
  const int n = zepnet::sys::ResolveIPv4(name, h.addresses, kMaxAddresses);
  if (n < 0) return Fail(-n);
  return Fill(h, name, n);
}

hostent* gethostbyaddr(const char* addr, int len, int type) {
  if (addr == nullptr || len != 4 || type != AF_INET) return Fail(WSAEINVAL);
  HostEntry& h = ThreadEntry();
  std::memcpy(&h.addresses[0], addr, 4);
  char name[1025];
  const int rc = zepnet::sys::ReverseIPv4(h.addresses[0], name, sizeof name);
  if (rc < 0) return Fail(-rc);
  return Fill(h, name, 1);
}
