// An ASF file cut the way a channel carries it: a header payload (the
// Header Object and the Data Object's 50-byte header) and packages (the
// data packets, one each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mediagen {

struct AsfParts {
  std::vector<uint8_t> file;
  std::vector<uint8_t> header;  // Header Object + 50 bytes
  std::vector<std::vector<uint8_t>> packages;
};

// Cuts an ASF file: false when it has no Header Object, Data Object or
// fixed packet size, or no whole packet.
bool SplitAsf(const std::vector<uint8_t>& file, AsfParts* parts);

}  // namespace mediagen
