// Keeping a sample-status record within what its fields can carry.
#pragma once

#include <cstdint>

#include "stravon/session/samples/samplestatusmessages.h"

// The most bytes a bitmap field carries (its length is a uint16).
constexpr uint32_t kMaxWireBitmapBytes = 0xFFFF;
// The widest window such a bitmap can describe uncoded.
constexpr uint32_t kMaxWireWindowCount = kMaxWireBitmapBytes * 8;

// A record whose bitmap is longer than kMaxWireBitmapBytes gets its window
// cut to kMaxWireWindowCount ids from the same first id, its bitmap cut to
// match and coded again when that is shorter. S_FALSE when it fitted
// already, S_OK when it was cut, E_FAIL for a coded bitmap that does not
// decode (the record is then left as it was).
HRESULT FitStatusToWire(CSampleStatusRecord* record);
