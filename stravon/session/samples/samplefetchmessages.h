// The sample-fetch messages: media headers (code 63) and package runs
// (code 64) asked of a party, and its answers.
#pragma once

#include <cstdint>

#include "shared/imediaheader.h"
#include "stravon/core/fields/msgfields.h"
#include "stravon/core/fields/msgrecord.h"
#include "stravon/core/fields/msgrecordarray.h"
#include "stravon/core/net/msgheaders.h"

constexpr uint16_t kGetHeadersCode = 63;
constexpr uint16_t kGetPackagesCode = 64;

// Code 63 request: the header ids wanted (this system sends one).
class CGetHeadersRequest : public CMsgRequestHeader {
 public:
  CMsgFieldUInt32Array HeaderIds{this};
};

// Code 64 request: the package runs wanted {first, count}, each as one
// eight-byte value (MsgPackRange); this system sends one.
class CGetPackagesRequest : public CMsgRequestHeader {
 public:
  CMsgFieldUInt64Array Runs{this};
};

// One media header of an answer.
struct CHeaderItemRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 HeaderId{this};
  CMsgFieldString Data{this};
};

// One media package of an answer; EndTime 0xFFFFFFFF is no end time.
struct CPackageItemRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32 PackageId{this};
  CMsgFieldUInt32 HeaderId{this};
  CMsgFieldUInt32 StartTime{this};
  CMsgFieldUInt32 EndTime{this, IMediaPackage::kNoEndTime};
  CMsgFieldString Data{this};
};

// Code 63 answer: any number of headers.
class CGetHeadersResponse : public CMsgResponseHeader {
 public:
  CMsgFieldRecordArray<CHeaderItemRecord> Headers{this};
};

// Code 64 answer: any number of packages.
class CGetPackagesResponse : public CMsgResponseHeader {
 public:
  CMsgFieldRecordArray<CPackageItemRecord> Packages{this};
};
