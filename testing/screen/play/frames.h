// What a picture on the screen shows, for the screen tests: a frame of RGBA
// bytes (rows top-down) and the few measures the tests judge it by.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace screenplay {

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4

  bool Empty() const { return width <= 0 || height <= 0 || rgba.size() < size_t(width) * size_t(height) * 4; }
  const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// The largest difference of one colour channel between two pixels.
inline int ChannelDistance(const uint8_t* a, const uint8_t* b) {
  int most = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = std::abs(int(a[c]) - int(b[c]));
    if (d > most) most = d;
  }
  return most;
}

// The share of pixels (0 to 1) that differ from the frame's first pixel by
// more than `tolerance` in some channel; 0 for an empty frame. A frame of one
// colour gives 0.
inline double OffColourShare(const Frame& f, int tolerance = 8) {
  if (f.Empty()) return 0;
  size_t off = 0;
  const uint8_t* first = f.At(0, 0);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      if (ChannelDistance(f.At(x, y), first) > tolerance) ++off;
  return double(off) / (double(f.width) * double(f.height));
}

// The share of pixels (0 to 1) of a mid grey (each channel 96 to 160, the
// channels within 6 of each other): what a frame decoded against a missing
// picture shows as blocks; 0 for an empty frame.
inline double GreyShare(const Frame& f) {
  if (f.Empty()) return 0;
  size_t grey = 0;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const uint8_t* p = f.At(x, y);
      const int lo = std::min({int(p[0]), int(p[1]), int(p[2])});
      const int hi = std::max({int(p[0]), int(p[1]), int(p[2])});
      if (lo >= 96 && hi <= 160 && hi - lo <= 6) ++grey;
    }
  }
  return double(grey) / (double(f.width) * double(f.height));
}

// The share of pixels (0 to 1) where two frames of one size differ by more
// than `tolerance`; 1 when their sizes differ.
inline double ChangedShare(const Frame& a, const Frame& b, int tolerance = 24) {
  if (a.width != b.width || a.height != b.height || a.Empty() || b.Empty()) return 1;
  size_t changed = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (ChannelDistance(a.At(x, y), b.At(x, y)) > tolerance) ++changed;
  return double(changed) / (double(a.width) * double(a.height));
}

// Which pixels of the box [left, right) x [top, bottom) are ink: nearer to
// `ink` (0x00RRGGBB) than to the background of their row, taken at
// `backgroundX`. Row-major, one byte a pixel (1 ink).
inline std::vector<uint8_t> InkMask(const Frame& f, int left, int top, int right, int bottom, uint32_t ink,
                                    int backgroundX) {
  std::vector<uint8_t> mask;
  if (f.Empty() || backgroundX < 0 || backgroundX >= f.width) return mask;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > f.width) right = f.width;
  if (bottom > f.height) bottom = f.height;
  const uint8_t inkBytes[3] = {uint8_t(ink >> 16), uint8_t(ink >> 8), uint8_t(ink)};
  for (int y = top; y < bottom; ++y) {
    const uint8_t* back = f.At(backgroundX, y);
    for (int x = left; x < right; ++x) {
      const uint8_t* p = f.At(x, y);
      mask.push_back(ChannelDistance(p, inkBytes) < ChannelDistance(p, back) ? 1 : 0);
    }
  }
  return mask;
}

}  // namespace screenplay
