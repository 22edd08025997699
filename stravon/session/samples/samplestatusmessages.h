// The sample-status messages (code 62): what a party holds.
#pragma once

#include <cstdint>

#include "stravon/core/fields/msgfields.h"
#include "stravon/core/fields/msgrecord.h"
#include "stravon/core/net/msgheaders.h"

constexpr uint16_t kGetSampleStatusCode = 62;

// Code 62 request: the request header only.
class CGetSampleStatusRequest : public CMsgRequestHeader {};

// The party's holdings: header ids (ascending), the window {first, count}
// as one eight-byte value (MsgPackRange), whether the bitmap is run-length
// coded, and the bitmap.
struct CSampleStatusRecord : CMsgFieldRecord {
  using CMsgFieldRecord::CMsgFieldRecord;
  CMsgFieldUInt32Array HeaderIds{this};
  CMsgFieldUInt64 Window{this};
  CMsgFieldUInt8 Coded{this};
  CMsgFieldString Bitmap{this};
};

// Code 62 answer: the response header, then the status record.
class CGetSampleStatusResponse : public CMsgResponseHeader {
 public:
  CSampleStatusRecord Status{this};
};
