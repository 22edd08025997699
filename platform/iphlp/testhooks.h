// Test hooks of the IP helper stand-in: a test replaces the machine's
// address table and the best-interface answer with its own, so code that
// chooses local addresses can be tested on any machine. Process-wide, not
// meant for concurrent use by several tests.
#pragma once

#include <vector>

#include "platform/iphlp/iphlpapi.h"

namespace platform {
namespace iphlp {
namespace testhooks {

// One injected row; address and mask in host order (turned into network
// order by the table functions).
struct Row {
  uint32_t address;
  uint32_t mask;
  uint32_t index;
};

// From now on GetIpAddrTable lists exactly these rows (an empty list gives
// an empty table).
ZEPIPHLP_API void SetAddressTable(const std::vector<Row>& rows);
// From now on GetBestInterface answers `error` and, on NO_ERROR, `index`
// for every destination.
ZEPIPHLP_API void SetBestInterface(DWORD error, uint32_t index);
// The destination (network order) of the last GetBestInterface call while
// an answer is injected; 0 before any.
ZEPIPHLP_API uint32_t LastBestInterfaceDestination();
// How many times GetBestInterface was called while an answer is injected.
ZEPIPHLP_API int BestInterfaceCalls();
// Back to the machine's own table and routes.
ZEPIPHLP_API void Reset();

}  // namespace testhooks
}  // namespace iphlp
}  // namespace platform
