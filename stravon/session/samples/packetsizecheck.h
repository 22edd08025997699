// CPacketSizeCheck: holds received packages to the fixed data packet size
// their media header announces. The packages of one header are laid back to
// back into the stream the local player reads, so a package of any other
// size (a faulty or lying party can send one) would misplace every packet
// after it. A package whose header is not held, or whose header announces no
// fixed size, cannot be checked and passes.
//
// One check serves one answer: header sizes are looked up once per header id
// in the sample manager and kept. Used on one thread.
#pragma once

#include <cstdint>
#include <map>

#include "shared/isamplemanager.h"
#include "shared/qkptr.h"

class CPacketSizeCheck {
 public:
  explicit CPacketSizeCheck(ISampleManager* samples) : m_samples(samples) {}
  // Whether a package of `size` bytes under the header may be stored.
  bool Fits(uint32_t headerId, uint32_t size);
  // The fixed packet size of a held header; 0 when it is not held, cannot
  // be read, or announces no fixed size.
  static uint32_t PacketSizeOf(IMediaHeader* header);

 private:
  uint32_t SizeOf(uint32_t headerId);

  CQKPtr<ISampleManager> m_samples;
  std::map<uint32_t, uint32_t> m_sizes;
};
