// Rectangle helpers.
#include <algorithm>

#include "platform/ui/region.h"
#include "platform/ui/wingdi.h"

using platform::ui::ClampCoord;

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(RECT* rect) { return SetRect(rect, 0, 0, 0, 0); }

// A null pointer counts as empty, and so do crossed edges, such as left 5 with right 3.
BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->left >= rect->right || rect->top >= rect->bottom; }

// Right and bottom are exclusive: a rectangle 0,0,10,10 holds (9,9) but not (10,10).
BOOL PtInRect(const RECT* rect, POINT p) {
  return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

BOOL OffsetRect(RECT* rect, int dx, int dy) {
  if (!rect) return FALSE;
  // Widening to 64 bits before adding keeps the sum from overflowing. Each edge is clamped on its
  // own, so a rectangle pushed past the limit gets narrower and may end up empty.
  rect->left = ClampCoord(int64_t{rect->left} + dx);
  rect->right = ClampCoord(int64_t{rect->right} + dx);
  rect->top = ClampCoord(int64_t{rect->top} + dy);
  rect->bottom = ClampCoord(int64_t{rect->bottom} + dy);
  return TRUE;
}

BOOL InflateRect(RECT* rect, int dx, int dy) {
  if (!rect) return FALSE;
  // Negative amounts shrink and may cross the edges: 0 and 4 with dx -3 become 3 and 1, which
  // IsRectEmpty reports as empty.
  rect->left = ClampCoord(int64_t{rect->left} - dx);
  rect->right = ClampCoord(int64_t{rect->right} + dx);
  rect->top = ClampCoord(int64_t{rect->top} - dy);
  rect->bottom = ClampCoord(int64_t{rect->bottom} + dy);
  return TRUE;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Built in a local first, so `out` may be the same rectangle as `a` or `b`.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (r.left >= r.right || r.top >= r.bottom) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}

BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty input is left out, or its corners would stretch the union.
  if (IsRectEmpty(a)) {
    *out = *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return IsRectEmpty(out) ? FALSE : TRUE;
}
