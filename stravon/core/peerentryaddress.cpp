#include "stravon/core/peerentryaddress.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "shared/endpoint.h"

namespace {

// Bit 32 set: read (or set) already; the low 32 bits hold the address.
constexpr uint64_t kKnown = uint64_t{1} << 32;
std::atomic<uint64_t> g_peerEntryAddress{0};

bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

}  // namespace

uint32_t ParsePeerEntryAddress(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  const std::string narrow(text);
  if (narrow.size() > 15) return 0;
  // Only dotted quads of decimal numbers: "127.1" or an octal part would be
  // a surprise in a setting that names one node.
  int dots = 0;
  for (const char c : narrow) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return 0;
    }
  }
  if (dots != 3) return 0;
  const std::wstring wide(narrow.begin(), narrow.end());
  for (size_t at = 0; at < wide.size(); ++at) {
    const bool partStart = at == 0 || wide[at - 1] == L'.';
    if (partStart && wide[at] == L'0' && at + 1 < wide.size() && wide[at + 1] != L'.') return 0;
  }
  const uint32_t address = ParseIpAddress(wide.c_str());
  return address == 0xFFFFFFFFu ? 0 : address;
}

uint32_t PeerEntryAddress() {
  uint64_t value = g_peerEntryAddress.load();
  if ((value & kKnown) != 0) return static_cast<uint32_t>(value);
  const uint64_t read = kKnown | ParsePeerEntryAddress(std::getenv("ZEP_PEER_ADDRESS"));
  // A concurrent set wins over the environment.
  if (!g_peerEntryAddress.compare_exchange_strong(value, read)) return static_cast<uint32_t>(value);
  return static_cast<uint32_t>(read);
}

uint32_t SetPeerEntryAddress(uint32_t address) {
  if (address == 0xFFFFFFFFu) address = 0;
  const uint32_t before = PeerEntryAddress();
  g_peerEntryAddress.store(kKnown | address);
  return before;
}

bool IsOwnLoopback(uint32_t address) {
  if (!IsLoopback(address)) return false;
  const uint32_t pinned = PeerEntryAddress();
  return !IsLoopback(pinned) || address == pinned;
}
