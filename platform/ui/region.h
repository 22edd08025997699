// A region: a set of pixels kept as horizontal bands, each band a run of
// rows with the same sorted, disjoint column spans. Used for clipping,
// update areas and the region objects of the drawing services.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/uitypes.h"

namespace platform {
namespace ui {

struct Span {
  int32_t x0;
  int32_t x1;  // exclusive
  bool operator==(const Span& o) const { return x0 == o.x0 && x1 == o.x1; }
};

struct Band {
  int32_t y0;
  int32_t y1;  // exclusive
  std::vector<Span> spans;
};

// Coordinates are kept within +-2^28 so sums and offsets cannot overflow.
constexpr int32_t kCoordLimit = 1 << 28;
int32_t ClampCoord(int64_t v);

class Region {
 public:
  Region() = default;
  explicit Region(const RECT& r);

  bool IsEmpty() const { return m_bands.empty(); }
  RECT Box() const;
  bool Contains(int32_t x, int32_t y) const;
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int Complexity() const;
  void Offset(int32_t dx, int32_t dy);
  const std::vector<Band>& Bands() const { return m_bands; }
  bool operator==(const Region& o) const;

  // RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF.
  static Region Combine(const Region& a, const Region& b, int mode);
  Region Intersect(const Region& o) const { return Combine(*this, o, RGN_AND); }
  Region Union(const Region& o) const { return Combine(*this, o, RGN_OR); }
  Region Subtract(const Region& o) const { return Combine(*this, o, RGN_DIFF); }

  // Calls fn(y, x0, x1) for every row piece of the region inside `clip`.
  template <class Fn>
  void ForEachSpanIn(const RECT& clip, Fn fn) const {
    for (const Band& b : m_bands) {
      const int32_t y0 = b.y0 > clip.top ? b.y0 : clip.top;
      const int32_t y1 = b.y1 < clip.bottom ? b.y1 : clip.bottom;
      if (y0 >= y1) continue;
      for (const Span& s : b.spans) {
        const int32_t x0 = s.x0 > clip.left ? s.x0 : clip.left;
        const int32_t x1 = s.x1 < clip.right ? s.x1 : clip.right;
        if (x0 >= x1) continue;
        for (int32_t y = y0; y < y1; ++y) fn(y, x0, x1);
      }
    }
  }

 private:
  void Normalize();
  std::vector<Band> m_bands;
};

}  // namespace ui
}  // namespace platform
