// The peer-list messages (code 47): a node asks the channel server or a peer
// for other nodes of the channel and gets a list of peer records back.
#pragma once

#include <cstdint>
#include <vector>

#include "stravon/core/comm/accessrules.h"
#include "stravon/core/fields/msgfields.h"
#include "stravon/core/fields/msgrecord.h"
#include "stravon/core/fields/msgrecordarray.h"
#include "stravon/core/heartbeat/heartbeatrecords.h"
#include "stravon/core/net/msgheaders.h"

constexpr uint16_t kGetPeersCode = 47;

// Code 47 request: the addresses record, a reserved value (always 0), a
// value this system sets to 0xFFFFFFFF, and how many peers are wanted.
class CGetPeersRequest : public CMsgRequestHeader {
 public:
  CHeartbeatAddressesRecord Addresses{this};
  CMsgFieldUInt32 Reserved{this, 0};
  CMsgFieldUInt32 Unlimited{this, 0xFFFFFFFFu};
  CMsgFieldUInt32 ExpectedPeerCount{this, 0};
};

// One listed node: where it is reached, 0 for a media server (anything else
// an ordinary peer), a reserved value and its PeerMark.
struct CPeerRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldEndPoint EndPoint{this};
  CMsgFieldUInt32 Kind{this, 1};
  CMsgFieldUInt32 Reserved{this, 0};
  CMsgFieldUInt8 Mark{this, 0};
};

// Code 47 answer: the peer records and a trailing value readers ignore.
class CGetPeersResponse : public CMsgResponseHeader {
 public:
  CMsgFieldRecordArray<CPeerRecord> Peers{this};
  CMsgFieldUInt32 Trailer{this, 0xFFFFFFFFu};
};

// The answer as the access rules take it: its Result and at most
// kMaxPeerRecordsPerAnswer records (copied into `records`, which the
// returned answer points into).
PeerListAnswer ToPeerListAnswer(const CGetPeersResponse& response, std::vector<PeerListRecord>* records);
