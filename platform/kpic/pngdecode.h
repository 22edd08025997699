// PNG decoding within the library's bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kpic {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  // Rows top-down, 4 bytes a pixel: blue, green, red, 0xFF (opaque).
  std::vector<uint8_t> bgra;
};

// False for anything that is not a PNG within the bounds of kpic.h.
bool DecodePng(const void* data, size_t size, Image* out);

}  // namespace kpic
