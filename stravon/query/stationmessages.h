// The message bodies of the station queries: the station's information
// (code 23), a page of the stations the server knows (102), a page of the
// station's channels (25) and the entries of channels named by id (26).
//
// Every list is a uint16-counted record array whose count the reader
// refuses when the bytes left could not hold it, before making any element.
#pragma once

#include <cstdint>

#include "stravon/core/session/sessionmessages.h"
#include "stravon/query/querymessages.h"

constexpr uint16_t kGetStationInfoCode = 23;
constexpr uint16_t kGetChannelsCode = 25;
constexpr uint16_t kGetSpecialChannelsCode = 26;
constexpr uint16_t kGetStationsCode = 102;

// One station's information.
struct CStationInfoRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 Reserved{this};
  CMsgFieldWString Id{this};
  CMsgFieldUInt32 InfoValue{this};
  CMsgFieldWString Name{this};
  CKeyValueListRecord Attributes{this};
  CKeyValueListRecord Links{this};
};

// One station of a station list: its server and its information.
struct CStationEntryRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldEndPoint EndPoint{this};
  CMsgFieldUInt32 ServerValue{this};
  CStationInfoRecord Info{this};
};

// One channel of a channel list: its server, flag and information.
struct CChannelEntryRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldEndPoint EndPoint{this};
  CMsgFieldUInt32 ServerValue{this};
  CMsgFieldUInt8 EntryFlag{this};
  CChannelInfoRecord Info{this};
};

// Code 23.
class CGetStationInfoRequest : public CMsgRequestHeader {};
class CGetStationInfoResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 Reserved{this};
  CStationInfoRecord Info{this};
};

// Code 102: `Count` entries from index `Start`; the answer's `Next` is the
// start of the following page.
class CGetStationsRequest : public CMsgRequestHeader {
 public:
  CMsgFieldUInt32 Start{this};
  CMsgFieldUInt32 Count{this};
};
class CGetStationsResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 Reserved{this};
  CMsgFieldRecordArray<CStationEntryRecord> Stations{this};
  CMsgFieldUInt32 Next{this};
};

// Code 25, paged as code 102.
class CGetChannelsRequest : public CMsgRequestHeader {
 public:
  CMsgFieldUInt32 Start{this};
  CMsgFieldUInt32 Count{this};
};
class CGetChannelsResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 Reserved{this};
  CMsgFieldRecordArray<CChannelEntryRecord> Channels{this};
  CMsgFieldUInt32 Next{this};
};

// Code 26: one entry per asked channel the server knows.
class CGetSpecialChannelsRequest : public CMsgRequestHeader {
 public:
  CStringItemListRecord Ids{this};  // the ids asked for, in order
};
class CGetSpecialChannelsResponse : public CMsgResponseHeader {
 public:
  CMsgFieldUInt32 Reserved{this};
  CMsgFieldRecordArray<CChannelEntryRecord> Channels{this};
};
