// The stand-in for the IP helper functions the kernel uses: the machine's
// IPv4 address table and the interface through which a destination is
// reached. One process-wide shared library (libzepiphlp.so), so a table that
// a test injects is the table every module of the process reads.
//
// As on Windows, addresses and masks in the table and the destination of
// GetBestInterface are in network byte order.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

#define ZEPIPHLP_API __attribute__((visibility("default")))

using IPAddr = DWORD;
using IF_INDEX = DWORD;

constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_CAN_NOT_COMPLETE = 1003;
constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;

// Row types (wType).
constexpr uint16_t MIB_IPADDR_PRIMARY = 0x0001;

struct MIB_IPADDRROW {
  DWORD dwAddr;        // network byte order
  IF_INDEX dwIndex;    // interface index
  DWORD dwMask;        // network byte order
  DWORD dwBCastAddr;   // 1 when the interface broadcasts with all host bits set
  DWORD dwReasmSize;   // largest datagram reassembled
  uint16_t unused1;
  uint16_t wType;
};

struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};
using PMIB_IPADDRTABLE = MIB_IPADDRTABLE*;

// The address table. With a null table or *size too small: *size becomes
// the bytes needed and the result is ERROR_INSUFFICIENT_BUFFER. With `order`
// the rows are sorted by address (ascending, host order); otherwise they
// come in the order the system lists them. Null size: ERROR_INVALID_PARAMETER.
ZEPIPHLP_API DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, ULONG* size, BOOL order);

// The index of the interface through which `destAddr` (network byte order)
// would be reached. NO_ERROR with *bestIfIndex set; ERROR_INVALID_PARAMETER
// for a null out pointer; ERROR_NETWORK_UNREACHABLE when no route leads
// there; ERROR_CAN_NOT_COMPLETE when the system cannot be asked.
ZEPIPHLP_API DWORD GetBestInterface(IPAddr destAddr, DWORD* bestIfIndex);
