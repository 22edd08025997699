// An in-memory 32-bit picture: rows top-down, one uint32 a pixel holding the
// bytes red, green, blue, alpha in memory order, so an opaque pixel is its
// COLORREF with alpha 0xFF in the top byte.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

// Each side at most 16384 pixels, 64 Mi pixels in all.
constexpr int32_t kMaxSurfaceSide = 16384;
constexpr int64_t kMaxSurfacePixels = int64_t{64} << 20;

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t PixelOf(COLORREF c) { return (c & 0x00FFFFFFu) | kOpaque; }
constexpr COLORREF ColourOf(uint32_t pixel) { return pixel & 0x00FFFFFFu; }

struct Surface {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;

  static bool SizeAllowed(int64_t w, int64_t h) {
    return w >= 0 && h >= 0 && w <= kMaxSurfaceSide && h <= kMaxSurfaceSide && w * h <= kMaxSurfacePixels;
  }
  // Resizes to w x h (cleared to transparent black); false when too large.
  bool Reset(int64_t w, int64_t h) {
    if (!SizeAllowed(w, h)) return false;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    pixels.assign(static_cast<size_t>(w * h), 0u);
    return true;
  }
  RECT Bounds() const { return RECT{0, 0, width, height}; }
  uint32_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
  const uint32_t* Row(int32_t y) const {
    return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
  }
};

}  // namespace ui
}  // namespace platform
