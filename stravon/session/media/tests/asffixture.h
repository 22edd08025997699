// Test support: generated ASF media cut the way a channel carries it, a
// header payload (Header Object and the Data Object's 50-byte header) and
// packages (the data packets, one each; the cut is tools/mediagen's), plus
// builders of hostile headers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wmf/asfobjects.h"
#include "platform/wmf/tests/testmedia.h"
#include "shared/ibuffer.h"
#include "shared/qkptr.h"
#include "tools/mediagen/asfsplit.h"

namespace mediatest {

using mediagen::AsfParts;
using mediagen::SplitAsf;

// Generates media with ffmpeg and cuts it.
bool MakeAsfParts(AsfParts* parts, const wmftest::MediaSpec& spec = {});

CQKPtr<IBuffer> BufferOf(const std::vector<uint8_t>& bytes);

using wmf::asf::Le64;
using wmf::asf::PutLe64;
// The offset of the File Properties Object in a header payload (0: none).
size_t FilePropertiesOffset(const std::vector<uint8_t>& header);
// Sets the header's minimum and maximum data packet sizes (false: no File
// Properties Object).
bool SetPacketSizes(std::vector<uint8_t>* header, uint32_t least, uint32_t most);

}  // namespace mediatest
