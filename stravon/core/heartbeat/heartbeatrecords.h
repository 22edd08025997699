// The two records that tell a channel server where this node is and what it
// does: the addresses record (the local address toward the server, then
// every local address) and the entries record (the service type, then the
// end points on which the node accepts peers). The UDP heartbeat (code 49)
// and the service report (code 48) carry both; the handshakes carry the
// addresses record.
#pragma once

#include <cstdint>

#include "stravon/core/fields/msgfields.h"
#include "stravon/core/fields/msgrecord.h"
#include "stravon/core/net/msgheaders.h"
#include "stravon/core/servicetype.h"

// "BeOut", "Charging", "Serving", "Overloading"; "_unk" for any other value.
const char* ServiceTypeName(uint32_t serviceType);

// Message codes of the two messages that carry both records.
constexpr uint16_t kServiceReportCode = 48;
constexpr uint16_t kHeartbeatCode = 49;

// {uint32 chosen address; uint32 array local addresses}, host order.
struct CHeartbeatAddressesRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 ChosenAddress{this};
  CMsgFieldUInt32Array LocalAddresses{this};
};

// {uint32 service type; ModeEndPoint array}: one end point per server entry,
// {connection type, bound address, bound port}.
struct CHeartbeatEntriesRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 ServiceType{this};
  CMsgFieldEndPointArray EndPoints{this};
};

// The body of the heartbeat datagram (code 49).
class CHeartbeatMessage : public CMsgRequestHeader {
 public:
  CHeartbeatAddressesRecord Addresses{this};
  CHeartbeatEntriesRecord Entries{this};
};
