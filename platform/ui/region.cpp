/*
 * Does set arithmetic on pixel areas kept as bands from top to bottom, each with its spans from
 * left to right. Combine cuts both inputs at every band edge, lets CombineSpans work out the
 * columns of each slice, and has Normalize join equal neighbours. Offset goes through Normalize as
 * well, so stored bands are never empty and equal areas have equal bands. Box, Contains,
 * Complexity and operator== rely on that form.
 */
#include "platform/ui/region.h"

#include <algorithm>

namespace platform {
namespace ui {

// Takes 64 bits so that callers can add two 32-bit values first and have the true sum judged here.
int32_t ClampCoord(int64_t v) {
  if (v < -kCoordLimit) return -kCoordLimit;
  if (v > kCoordLimit) return kCoordLimit;
  return static_cast<int32_t>(v);
}

Region::Region(const RECT& r) {
  const int32_t l = ClampCoord(r.left), t = ClampCoord(r.top), rt = ClampCoord(r.right), b = ClampCoord(r.bottom);
  // An empty or crossed rectangle adds no band, and having no bands is how a region says it is
  // empty. One lying wholly past the limit ends here too, as both edges clamp to the same value.
  if (l < rt && t < b) m_bands.push_back(Band{t, b, {Span{l, rt}}});
}

RECT Region::Box() const {
  RECT box{0, 0, 0, 0};
  if (m_bands.empty()) return box;
  box.top = m_bands.front().y0;
  box.bottom = m_bands.back().y1;
  // Starts inside out so that the first band replaces both values. Taking front() and back() of
  // the spans below relies on no band being stored without spans.
  box.left = kCoordLimit;
  box.right = -kCoordLimit;
  for (const Band& b : m_bands) {
    box.left = std::min<LONG>(box.left, b.spans.front().x0);
    box.right = std::max<LONG>(box.right, b.spans.back().x1);
  }
  return box;
}

bool Region::Contains(int32_t x, int32_t y) const {
  for (const Band& b : m_bands) {
    // Bands are sorted, so a row above this one lies in a gap and no later band can hold it.
    if (y < b.y0) return false;
    if (y >= b.y1) continue;
    for (const Span& s : b.spans) {
      if (x < s.x0) return false;
      if (x < s.x1) return true;
    }
    return false;
  }
  return false;
}

int Region::Complexity() const {
  if (m_bands.empty()) return NULLREGION;
  // Two stacked rectangles with the same columns still count as simple, because Normalize has made
  // them one band.
  if (m_bands.size() == 1 && m_bands[0].spans.size() == 1) return SIMPLEREGION;
  return COMPLEXREGION;
}

void Region::Offset(int32_t dx, int32_t dy) {
  for (Band& b : m_bands) {
    b.y0 = ClampCoord(int64_t{b.y0} + dy);
    b.y1 = ClampCoord(int64_t{b.y1} + dy);
    for (Span& s : b.spans) {
      s.x0 = ClampCoord(int64_t{s.x0} + dx);
      s.x1 = ClampCoord(int64_t{s.x1} + dx);
    }
  }
  // Clamping can flatten bands or spans at the limit to zero size; this drops them.
  Normalize();
}

bool Region::operator==(const Region& o) const {
  if (m_bands.size() != o.m_bands.size()) return false;
  for (size_t i = 0; i < m_bands.size(); ++i) {
    const Band& a = m_bands[i];
    const Band& b = o.m_bands[i];
    if (a.y0 != b.y0 || a.y1 != b.y1 || a.spans != b.spans) return false;
  }
  return true;
}

namespace {

// Returns null for a row above, between or below the bands, which CombineSpans reads as no spans.
const std::vector<Span>* SpansAt(const std::vector<Band>& bands, int32_t y) {
  for (const Band& b : bands) {
    if (y < b.y0) return nullptr;
    if (y < b.y1) return &b.spans;
  }
  return nullptr;
}

bool Apply(bool a, bool b, int mode) {
  switch (mode) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return a;
  }
}

// Sweeps the sorted edges of both rows. With a = 0..10 and b = 5..15 the cuts are 0, 5, 10, 15;
// RGN_XOR keeps 0..5 and 10..15, while RGN_OR keeps all three pieces and joins them into 0..15.
std::vector<Span> CombineSpans(const std::vector<Span>* a, const std::vector<Span>* b, int mode) {
  static const std::vector<Span> kNone;
  const std::vector<Span>& sa = a ? *a : kNone;
  const std::vector<Span>& sb = b ? *b : kNone;
  std::vector<int32_t> xs;
  xs.reserve(2 * (sa.size() + sb.size()));
  for (const Span& s : sa) { xs.push_back(s.x0); xs.push_back(s.x1); }
  for (const Span& s : sb) { xs.push_back(s.x0); xs.push_back(s.x1); }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::vector<Span> out;
  size_t ia = 0, ib = 0;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    // Nothing starts or ends between two neighbouring cuts, so testing the left edge decides the
    // whole piece. The cuts ascend, so `ia` and `ib` only move forward.
    const int32_t x = xs[i];
    while (ia < sa.size() && sa[ia].x1 <= x) ++ia;
    while (ib < sb.size() && sb[ib].x1 <= x) ++ib;
    const bool inA = ia < sa.size() && sa[ia].x0 <= x;
    const bool inB = ib < sb.size() && sb[ib].x0 <= x;
    if (!Apply(inA, inB, mode)) continue;
    if (!out.empty() && out.back().x1 == x) {
      out.back().x1 = xs[i + 1];
    } else {
      out.push_back(Span{x, xs[i + 1]});
    }
  }
  return out;
}

}  // namespace

Region Region::Combine(const Region& a, const Region& b, int mode) {
  std::vector<int32_t> ys;
  for (const Band& band : a.m_bands) { ys.push_back(band.y0); ys.push_back(band.y1); }
  for (const Band& band : b.m_bands) { ys.push_back(band.y0); ys.push_back(band.y1); }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  Region out;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    // Neither input changes its spans between two neighbouring cuts, so row ys[i] stands for the
    // whole slice.
    std::vector<Span> spans = CombineSpans(SpansAt(a.m_bands, ys[i]), SpansAt(b.m_bands, ys[i]), mode);
    if (!spans.empty()) out.m_bands.push_back(Band{ys[i], ys[i + 1], std::move(spans)});
  }
  out.Normalize();
  return out;
}

void Region::Normalize() {
  std::vector<Band> merged;
  for (Band& b : m_bands) {
    if (b.y0 >= b.y1) continue;
    std::vector<Span> spans;
    for (const Span& s : b.spans)
      if (s.x0 < s.x1) spans.push_back(s);
    if (spans.empty()) continue;
    // Bands join only when they touch and have the same spans; a gap of even one row keeps them
    // apart.
    if (!merged.empty() && merged.back().y1 == b.y0 && merged.back().spans == spans) {
      merged.back().y1 = b.y1;
    } else {
      merged.push_back(Band{b.y0, b.y1, std::move(spans)});
    }
  }
  m_bands.swap(merged);
}

}  // namespace ui
}  // namespace platform
