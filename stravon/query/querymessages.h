// The message bodies of the channel queries (codes 43, 44, 46) and of the
// universal information (code 101), and the records they share.
//
// Every list is a uint16-counted record array, so an answer holds at most
// 65535 elements per list, and the reader refuses a count that the bytes
// left could not hold before making any element.
#pragma once

#include <cstdint>

#include "stravon/core/fields/msgfields.h"
#include "stravon/core/fields/msgrecord.h"
#include "stravon/core/fields/msgrecordarray.h"
#include "stravon/core/net/msgheaders.h"

constexpr uint16_t kGetChannelInfoCode = 43;
constexpr uint16_t kGetPlaybillCode = 44;
constexpr uint16_t kGetChannelNowStatusCode = 46;
constexpr uint16_t kGetUniversalInfoCode = 101;

// {wide string key, wide string value}.
struct CKeyValueRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldWString Key{this};
  CMsgFieldWString Value{this};
};

// A nested record holding one list of key/value pairs.
struct CKeyValueListRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldRecordArray<CKeyValueRecord> Pairs{this};
};

// One channel's information.
struct CChannelInfoRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 Reserved{this};
  CMsgFieldWString Id{this};
  CMsgFieldUInt32 InfoValue{this};
  CMsgFieldWString Name{this};
  CMsgFieldBlock57 ChannelRecord{this};
  CKeyValueListRecord Attributes{this};
  CKeyValueListRecord Links{this};
  CMsgFieldUInt8 InfoFlag{this};
};

// Code 43.
class CGetChannelInfoRequest : public CMsgRequestHeader {};
class CGetChannelInfoResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 Reserved{this};
  CChannelInfoRecord Info{this};
  CMsgFieldUInt8 EntryFlag{this};
};

// One program of the playbill; start and end in seconds.
struct CPlaybillItemRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldWString Title{this};
  CMsgFieldUInt32 Start{this};
  CMsgFieldUInt32 End{this};
};

struct CPlaybillRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 Reserved{this};
  CMsgFieldRecordArray<CPlaybillItemRecord> Items{this};
};

// Code 44.
class CGetPlaybillRequest : public CMsgRequestHeader {};
class CGetPlaybillResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 Reserved{this};
  CPlaybillRecord Playbill{this};
};

// Code 46. The start block is kept by the enter phase, not by the getter.
class CGetChannelNowStatusRequest : public CMsgRequestHeader {};
class CGetChannelNowStatusResponse : public CMsgResponseHeader {
 public:
  CMsgFieldBlock20 StreamStartBlock{this};
  CMsgFieldUInt32 ClientCount{this};
};

// One product of the universal information; missing members read as 0 and
// empty lists.
struct CProductInfoRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 Value1{this};
  CMsgFieldUInt32 Value2{this};
  CKeyValueListRecord Dictionary1{this};
  CKeyValueListRecord Dictionary2{this};
};

struct CUniversalInfoRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 Reserved{this};
  CProductInfoRecord Product1{this};
  CProductInfoRecord Product2{this};
  CProductInfoRecord Product3{this};
  CProductInfoRecord Product4{this};
  CProductInfoRecord Product5{this};
};

// Code 101.
class CGetUniversalInfoRequest : public CMsgRequestHeader {};
class CGetUniversalInfoResponse : public CMsgResponseHeader {
 public:
  CUniversalInfoRecord Universal{this};
};
