// The enter-channel messages (code 45): the play channel asks its channel
// server for the channel record and gets its 57 bytes back.
#pragma once

#include <cstdint>

#include "stravon/core/fields/msgfields.h"
#include "stravon/core/net/msgheaders.h"

constexpr uint16_t kEnterChannelCode = 45;

// Code 45 request: the request header only.
class CEnterChannelRequest : public CMsgRequestHeader {};

// Code 45 answer: the response header, then the channel record as 57 raw
// bytes (no length prefix; all zero when the answer stops before it).
class CEnterChannelResponse : public CMsgResponseHeader {
 public:
  CMsgFieldBlock57 Record{this};
};
