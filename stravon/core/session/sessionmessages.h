// The bodies of the server-session messages: the station and channel
// handshakes (codes 21 and 41) and the dirty-ID queries (codes 22 and 42).
#pragma once

#include <cstdint>

#include "shared/endpoint.h"
#include "stravon/core/fields/msgfields.h"
#include "stravon/core/fields/msgrecord.h"
#include "stravon/core/fields/msgrecordarray.h"
#include "stravon/core/heartbeat/heartbeatrecords.h"
#include "stravon/core/net/msgheaders.h"

constexpr uint16_t kStationHandshakeCode = 21;
constexpr uint16_t kStationQueryDirtyIdsCode = 22;
constexpr uint16_t kChannelHandshakeCode = 41;
constexpr uint16_t kChannelQueryDirtyIdsCode = 42;

// Codes 21 and 41: the request header, then the addresses record for the
// server of the session's connection.
class CServerHandshakeRequest : public CMsgRequestHeader {
 public:
  CHeartbeatAddressesRecord LocalAddresses{this};
};
class CStationHandshakeRequest : public CServerHandshakeRequest {};
class CChannelHandshakeRequest : public CServerHandshakeRequest {};

// {uint32 IPv4 address}: this node's address as the server sees it.
struct CObservedAddressRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 Address{this};
};

// Code 21 answer, and the first part of the code 41 answer. Its own
// SessionText and SessionNumber (the values for the entity's later
// requests) hide the response header's echoes of the same name, which stay
// reachable as CMsgResponseHeader::SessionText and ::SessionNumber.
class CStationHandshakeResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 EntityValue{this};
  CMsgFieldUInt32 ReservedValue{this};
  CObservedAddressRecord ObservedAddress{this};
  CMsgFieldWString SessionText{this};
  CMsgFieldUInt32 SessionNumber{this};
};

// Code 41 answer: the station answer's members, then where and how often
// heartbeats go and the service types that want none.
class CChannelHandshakeResponse : public CStationHandshakeResponse {
 public:
  CMsgFieldEndPoint HeartbeatEndPoint{this, kNullModeEndPoint};
  CMsgFieldUInt32 HeartbeatInterval{this, 0xFFFFFFFFu};
  CMsgFieldUInt32Array QuietServiceTypes{this};
};

// {wide string}: one element of the code-22 request's list.
struct CStringItemRecord : CMsgFieldRecord {
  CMsgFieldWString Text{this};
};

struct CStringItemListRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldRecordArray<CStringItemRecord> Items{this};
};

// Code 22: the request header and an (always empty) list of ids.
class CStationQueryDirtyIdsRequest : public CMsgRequestHeader {
 public:
  CStringItemListRecord Ids{this};
};

// Code 42: the request header only.
class CChannelQueryDirtyIdsRequest : public CMsgRequestHeader {};

// {wide string id; uint32 value}: one element of the code-22 answer.
struct CDirtyIdRecord : CMsgFieldRecord {
  CMsgFieldWString Id{this};
  CMsgFieldUInt32 Value{this};
};

// Code 22 answer.
class CStationQueryDirtyIdsResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 Value1{this};
  CMsgFieldUInt32 Value2{this};
  CMsgFieldUInt32 Value3{this};
  CMsgFieldUInt32 Value4{this};
  CMsgFieldRecordArray<CDirtyIdRecord> Ids{this};
};

// Code 42 answer.
class CChannelQueryDirtyIdsResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 Value1{this};
  CMsgFieldUInt32 Value2{this};
};

// Every member of `from` into `to`, a record of the same class: the record
// is written and read back. False when either fails (`to` is then reset).
bool CopyMessageRecord(const CMsgRecord& from, CMsgRecord* to);
