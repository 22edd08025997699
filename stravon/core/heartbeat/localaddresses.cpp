/*
 * Reads the machine's IPv4 address table and answers questions from it: which addresses are local,
 * and which one to use toward a destination. GetLocalAddressTable does the reading and filtering,
 * and the other functions search a table it reads anew on each call, so nothing is cached.
 * Addresses are in host order here and are converted only at the system calls.
 */
#include "stravon/core/heartbeat/localaddresses.h"

#include <cstddef>

#include "platform/iphlp/iphlpapi.h"
#include "platform/net/winsock.h"
#include "stravon/core/peerentryaddress.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

bool KeepRow(uint32_t address, uint32_t mask, bool includeLoopback) {
  if (mask == 0) return false;
  const uint32_t first = address >> 24;
  if (first == 0 || first == 255) return false;
  return includeLoopback || first != 127;
}

}  // namespace

std::unique_ptr<LocalAddressTable> GetLocalAddressTable(bool includeLoopback, bool sorted) {
  ULONG size = 0;
  // With no buffer the call can only report the size it needs; any other result means there is
  // nothing to read.
  if (GetIpAddrTable(nullptr, &size, sorted ? TRUE : FALSE) != ERROR_INSUFFICIENT_BUFFER) return nullptr;
  // The table may grow between the size query and the read; a few rounds
  // follow it, then the reading gives up.
  std::vector<uint8_t> buffer;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  for (int round = 0; round < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++round) {
    // Keeps room for the table's fixed part, so the count can be read and the subtraction below
    // cannot go under zero.
    if (size < sizeof(MIB_IPADDRTABLE)) size = sizeof(MIB_IPADDRTABLE);
    buffer.assign(size, 0);
    result = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data()), &size, sorted ? TRUE : FALSE);
  }
  if (result != NO_ERROR) return nullptr;
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
  // The count is trusted only as far as the buffer holds rows.
  const uint64_t room = (buffer.size() - offsetof(MIB_IPADDRTABLE, table)) / sizeof(MIB_IPADDRROW);
  // A row takes 24 bytes after the 4-byte count, so a 100-byte buffer has room for (100 - 4) / 24
  // = 4 rows, even if the count says more.
  const uint64_t count = table->dwNumEntries < room ? table->dwNumEntries : room;
  auto kept = std::make_unique<LocalAddressTable>();
  for (uint64_t i = 0; i < count; ++i) {
    const MIB_IPADDRROW& row = table->table[i];
    const uint32_t address = ntohl(row.dwAddr);
    const uint32_t mask = ntohl(row.dwMask);
    if (KeepRow(address, mask, includeLoopback)) kept->push_back({address, row.dwIndex, mask});
  }
  // An empty table is returned as null, so callers have one test for both "failed" and "no usable
  // address".
  if (kept->empty()) return nullptr;
  return kept;
}

uint32_t GetLocalAddresses(uint32_t* addresses, uint32_t capacity) {
  if (addresses == nullptr || capacity == 0) return 0;
  const std::unique_ptr<LocalAddressTable> table = GetLocalAddressTable(false, false);
  if (!table) return 0;
  uint32_t n = 0;
  for (const LocalAddressRow& row : *table) {
    // Addresses beyond the capacity are left out, and the return value does not show it.
    if (n == capacity) break;
    addresses[n++] = row.address;
  }
  return n;
}

uint32_t ChooseLocalAddress(uint32_t destination) {
  if (destination == kNone) return kNone;
  // A node pinned to one address reaches everyone from there.
  if (const uint32_t pinned = PeerEntryAddress()) return pinned;
  // Loopback rows are not in the table read below, so a loopback destination has to be answered
  // here.
  if ((destination >> 24) == 127) return destination;
  const std::unique_ptr<LocalAddressTable> table = GetLocalAddressTable(false, false);
  if (!table) return kNone;
  // The tests run from most to least specific: the destination itself if it is local, then an
  // address on its subnet, then the interface the system would route through.
  for (const LocalAddressRow& row : *table)
    if (row.address == destination) return destination;
  for (const LocalAddressRow& row : *table)
    if (row.address != 0 && row.mask != 0 && (row.address & row.mask) == (destination & row.mask))
      return row.address;
  DWORD index = 0;
  // GetBestInterface takes the address in network order and gives an interface index; the first
  // kept row with that index supplies the address.
  if (GetBestInterface(htonl(destination), &index) == NO_ERROR)
    for (const LocalAddressRow& row : *table)
      if (row.index == index) return row.address;
  return kNone;
}

bool IsLocalAddress(uint32_t address) {
  if (address == kNone) return false;
  if ((address >> 24) == 127) return IsOwnLoopback(address);
  const std::unique_ptr<LocalAddressTable> table = GetLocalAddressTable(false, false);
  if (!table) return false;
  for (const LocalAddressRow& row : *table)
    if (row.address == address) return true;
  return false;
}
