// Filling the addresses and entries records for a server.
#pragma once

#include <cstdint>

#include "shared/icomm.h"
#include "stravon/core/comm/iserverentrymanager.h"
#include "stravon/core/heartbeat/heartbeatrecords.h"

// The addresses record for the server behind `comm`: the local address
// toward the connection's target (ChooseLocalAddress), then the local
// addresses. E_UNEXPECTED without a record or connection; a failing
// GetTargetEndPoint returns its code and leaves the record unchanged.
HRESULT RefreshHeartbeatAddresses(CHeartbeatAddressesRecord* record, IComm* comm);

// The same toward a known destination (host order).
HRESULT RefreshHeartbeatAddressesFor(CHeartbeatAddressesRecord* record, uint32_t destination);

// The service type, then one element per entry of `entries` (index 0 to
// count - 1): the null end point, filled with the entry's connection type and
// bound address when GetEntry answers. A null manager gives an empty list.
// E_UNEXPECTED without a record; a failing GetEntryCount returns its code.
// At most kMaxReportedEntries elements are written.
HRESULT FillHeartbeatEndPoints(CHeartbeatEntriesRecord* record, uint32_t serviceType, IServerEntryManager* entries);

constexpr uint32_t kMaxReportedEntries = 256;
