// GetIpAddrTable over the rows of the machine.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>

#include "platform/iphlp/sysinfo.h"

DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IPADDRROW> rows;
  if (!platform::iphlp::detail::ReadRows(&rows)) return ERROR_CAN_NOT_COMPLETE;
  // A table holds its count and at least one row's room, as on Windows.
  const uint64_t needed = offsetof(MIB_IPADDRTABLE, table) +
                          static_cast<uint64_t>(std::max<size_t>(rows.size(), 1)) * sizeof(MIB_IPADDRROW);
  if (needed > 0xFFFFFFFFu) return ERROR_NOT_SUPPORTED;
  if (table == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (order)
    std::stable_sort(rows.begin(), rows.end(), [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) {
      return ntohl(a.dwAddr) < ntohl(b.dwAddr);
    });
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) table->table[i] = rows[i];
  return NO_ERROR;
}
