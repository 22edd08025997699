// What the IP helper stand-in reads from the system (or from the test
// hooks): the IPv4 rows of the interfaces, and the local address a
// connected datagram socket would use toward a destination.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/iphlp/iphlpapi.h"

namespace platform {
namespace iphlp {
namespace detail {

// The rows of the machine (or the injected ones), addresses and masks in
// network order, in the system's order. False when the system cannot be
// asked.
bool ReadRows(std::vector<MIB_IPADDRROW>* rows);

// The injected best-interface answer, when one is set: true with *result
// (and *index on NO_ERROR), after recording the destination.
bool InjectedBestInterface(IPAddr dest, DWORD* result, DWORD* index);

}  // namespace detail
}  // namespace iphlp
}  // namespace platform
