// Test support: generated ASF media cut the way a channel carries it, a
// header payload (Header Object and the Data Object's 50-byte header) and
// packages (the data packets, one each), plus builders of hostile headers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/wmf/tests/testmedia.h"
#include "shared/ibuffer.h"
#include "shared/qkptr.h"

namespace mediatest {

struct AsfParts {
  std::vector<uint8_t> file;
  std::vector<uint8_t> header;  // Header Object + 50 bytes
  std::vector<std::vector<uint8_t>> packages;
};

// Cuts an ASF file: false when it has no Header Object, Data Object or
// fixed packet size.
bool SplitAsf(const std::vector<uint8_t>& file, AsfParts* parts);
// Generates media with ffmpeg and cuts it.
bool MakeAsfParts(AsfParts* parts, const wmftest::MediaSpec& spec = {});

CQKPtr<IBuffer> BufferOf(const std::vector<uint8_t>& bytes);

uint64_t GetLe64(const uint8_t* p);
void PutLe64(uint8_t* p, uint64_t v);
// The offset of the File Properties Object in a header payload (0: none).
size_t FilePropertiesOffset(const std::vector<uint8_t>& header);
// Sets the header's minimum and maximum data packet sizes (false: no File
// Properties Object).
bool SetPacketSizes(std::vector<uint8_t>* header, uint32_t least, uint32_t most);

}  // namespace mediatest
