// This machine's IPv4 addresses as the kernel tells them to its servers:
// the filtered address table, the list of local addresses, the local
// address by which a destination is reached, and whether an address is one
// of this machine's own. Every address here is in host order. A node pinned
// to one address (PeerEntryAddress) reaches every destination from it, and
// of the loopback addresses only its own is local.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct LocalAddressRow {
  uint32_t address;
  uint32_t index;  // interface index
  uint32_t mask;
};
using LocalAddressTable = std::vector<LocalAddressRow>;

// At most this many local addresses go into one addresses record.
constexpr uint32_t kMaxLocalAddresses = 64;

// The system's table, filtered: a row is kept when its mask is not 0, the
// first byte of its address is neither 0 nor 255 and, unless
// `includeLoopback`, not 127. Kept rows keep their order (the system's
// address order when `sorted`). Null when the table cannot be read or no
// row is kept.
std::unique_ptr<LocalAddressTable> GetLocalAddressTable(bool includeLoopback, bool sorted);

// The addresses of the table (no loopback, unsorted) in table order, at most
// `capacity` of them; the count written.
uint32_t GetLocalAddresses(uint32_t* addresses, uint32_t capacity);

// The local address by which this machine reaches `destination`:
// 0xFFFFFFFF for 0xFFFFFFFF; the pinned address of a pinned node; the
// destination itself when it is a loopback
// address or one of the table's; else the first row on the destination's
// subnet; else the row of the interface the system routes through;
// 0xFFFFFFFF when none.
uint32_t ChooseLocalAddress(uint32_t destination);

// True for 127.x.x.x (only the node's own when it is pinned to a loopback
// address, IsOwnLoopback) and for the address of a row of the table without
// loopback rows; false for 0xFFFFFFFF, for any other address and when the
// table cannot be read.
bool IsLocalAddress(uint32_t address);
