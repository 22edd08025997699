// A received ASF header: the bytes of an ASF Header Object followed by the
// 50-byte header of the ASF Data Object. Prepared for the received stream
// (copied and patched to describe an endless, non-seekable, non-broadcast
// file), and read for the fixed size of the data packets it announces, the
// size every package under that header must have.
#pragma once

#include <cstdint>

#include "shared/ibuffer.h"

// Sizes of the patched values.
constexpr uint64_t kEndlessAsfSize = 0x7FFFFFFFFFFFFFFEull;
constexpr uint64_t kEndlessAsfPacketCount = 0x7FFFFFFEull;
// The Data Object's header that follows the Header Object.
constexpr uint32_t kAsfDataObjectHeaderSize = 50;

// A new buffer (count 1) with the patched copy of `size` bytes at `data`.
// E_UNEXPECTED when the bytes are not a Header Object whose size plus 50 is
// `size`, followed by a Data Object, holding a File Properties Object of at
// least 104 bytes among child objects that all lie inside it; E_INVALIDARG
// for null pointers. The input is never changed.
HRESULT PrepareAsfHeader(const uint8_t* data, uint32_t size, IBuffer** out);

// The fixed data packet size the header announces (the File Properties
// Object's minimum and maximum packet sizes, equal and not 0): S_OK and the
// size; S_FALSE and 0 when the sizes vary or are 0 (no size to hold packages
// to). E_UNEXPECTED for the bytes PrepareAsfHeader refuses; E_INVALIDARG for
// null pointers.
HRESULT GetAsfPacketSize(const uint8_t* data, uint32_t size, uint32_t* packetSize);
