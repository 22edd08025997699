// Preparing a received ASF header for the received stream: the bytes of an
// ASF Header Object followed by the 50-byte header of the ASF Data Object,
// copied and patched to describe an endless, non-seekable, non-broadcast file.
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
