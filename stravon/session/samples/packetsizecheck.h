// CPacketSizeCheck: holds received packages to the fixed data packet size
// their media header announces. The packages of one header are laid back to
// back into the stream the local player reads, so a package of any other
// size (a faulty or lying party can send one) would misplace every packet
// after it. A package whose header is not held, or whose header announces no
// fixed size, cannot be checked and passes.
//
// A package of the right size must also be one well-formed data packet of
// its header's layout: noise of the packet size (a lying party can send it)
// would stop the local player as surely as a wrong size, and is left out the
// same way.
//
// A package that arrives before its header passes unchecked and is stored;
// once the header is stored, DropHeldMisfits checks every held package of
// it and removes those that fail, so their ids are missing again and are
// fetched anew (from another party) like any package not yet held.
//
// One check serves one answer: header sizes are looked up once per header id
// in the sample manager and kept. Used on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "platform/wmf/asflayout.h"
#include "shared/isamplemanager.h"
#include "shared/qkptr.h"

class CPacketSizeCheck {
 public:
  explicit CPacketSizeCheck(ISampleManager* samples) : m_samples(samples) {}
  // Whether a package of `size` bytes under the header may be stored.
  bool Fits(uint32_t headerId, uint32_t size);
  // Whether the `size` bytes at `data` under the header are a well-formed
  // data packet of its layout (true when the layout cannot be read).
  bool IsSound(uint32_t headerId, const uint8_t* data, uint32_t size);
  // The fixed packet size of a held header; 0 when it is not held, cannot
  // be read, or announces no fixed size.
  static uint32_t PacketSizeOf(IMediaHeader* header);
  // After the media headers in `headers` were stored: removes from the
  // sample manager every held package of one of them that fails the two
  // checks above. Returns how many were removed (none when the sample
  // manager does not answer ISampleManager2).
  static uint32_t DropHeldMisfits(ISampleManager* samples, IObjectList* headers);

 private:
  uint32_t SizeOf(uint32_t headerId);

  CQKPtr<ISampleManager> m_samples;
  std::map<uint32_t, uint32_t> m_sizes;
  // Per header id: its layout; packetSize 0 when it cannot be read.
  std::map<uint32_t, wmf::AsfLayout> m_layouts;
};
