// Reading and writing the fields of a message header in place, and the
// judgement of a header received from a peer.
#pragma once

#include <cstring>

#include "shared/imessage.h"

namespace msghdr {

template <class T>
inline T Get(const uint8_t* header, size_t offset) {
  T v;
  std::memcpy(&v, header + offset, sizeof v);
  return v;
}

template <class T>
inline void Put(uint8_t* header, size_t offset, T v) {
  std::memcpy(header + offset, &v, sizeof v);
}

#define MSGHDR_AT(field) offsetof(MESSAGE_HEADER, field)

inline uint32_t BodyLength(const uint8_t* header) { return Get<uint32_t>(header, MSGHDR_AT(bodyLength)); }

// The checksum the header's first 24 bytes call for.
inline uint32_t ExpectedChecksum(const uint8_t* header) {
  return ComputeHeaderChecksum(header, MESSAGE_CHECKED_SIZE, kMessageHeaderChecksumSeed);
}

}  // namespace msghdr

// Judges the 28 bytes of a header received from a peer, before anything is
// sized from it: E_FAIL when the checksum does not match; E_INVALIDARG when a
// field is out of range (header length other than 28, a kind other than data
// or keep-alive, a body longer than MESSAGE_MAX_BODY); else S_OK.
HRESULT CheckReceivedHeader(const uint8_t* header);
