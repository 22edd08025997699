// Fills, frames, lines and single pixels.
#include "platform/ui/draw.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ui/wingdi.h"

namespace platform {
namespace ui {

// The sums are formed in 64 bits and then clamped, so a coordinate near the int32 limit plus a
// positive origin stays at the edge and does not wrap to a negative value.
RECT ToSurface(const Dc& d, const RECT& r) {
  return RECT{ClampCoord(int64_t{r.left} + d.originX), ClampCoord(int64_t{r.top} + d.originY),
              ClampCoord(int64_t{r.right} + d.originX), ClampCoord(int64_t{r.bottom} + d.originY)};
}

namespace {

// Sets `count` pixels from `at` to `pixel`: one store, then copies of what
// is already set, doubling each time (a handful of block copies for a whole
// row instead of a store per pixel).
void FillSpan(uint32_t* at, size_t count, uint32_t pixel) {
  if (count == 0) return;
  at[0] = pixel;
  for (size_t done = 1; done < count;) {
    // For a count of 10 the copies are 1, 2, 4 and 2 pixels long. Since n never exceeds done,
    // source and destination do not overlap, as memcpy requires.
    const size_t n = std::min(done, count - done);
    std::memcpy(at + done, at, n * sizeof(uint32_t));
    done += n;
  }
}

}  // namespace

// Spans come back in surface coordinates and index the rows directly. Nothing else bounds the
// writes, so the clip must lie within the target surface.
void FillLogical(Dc& d, const Region& clip, const RECT& r, uint32_t pixel) {
  if (!d.target) return;
  Surface& s = *d.target;
  clip.ForEachSpanIn(ToSurface(d, r), [&](int32_t y, int32_t x0, int32_t x1) {
    if (x1 > x0) FillSpan(s.Row(y) + x0, static_cast<size_t>(x1 - x0), pixel);
  });
}

bool PlotLogical(Dc& d, const Region& clip, int64_t x, int64_t y, uint32_t pixel) {
  if (!d.target) return false;
  const int32_t sx = ClampCoord(x + d.originX), sy = ClampCoord(y + d.originY);
  // This test has to come before the row access, because it is what keeps sx and sy inside the
  // surface.
  if (!clip.Contains(sx, sy)) return false;
  d.target->Row(sy)[sx] = pixel;
  return true;
}

namespace {

// A pixel value of 0 can be a real colour, so callers must look at ok and not at the result.
uint32_t BrushPixel(HBRUSH brush, bool* ok) {
  GdiObject* o = G(brush);
  *ok = o && o->kind == GdiKind::Brush && !o->hollow;
  return *ok ? PixelOf(o->colour) : 0;
}

void Stamp(Dc& d, const Region& clip, int64_t x, int64_t y, int width, uint32_t px) {
  if (width <= 1) {
    PlotLogical(d, clip, x, y, px);
    return;
  }
  // The square sits around the point, with the extra pixel of an even width going to the left and
  // top. At x = 10 a width of 3 covers 9 to 11 and a width of 4 covers 8 to 11.
  const int64_t h = width / 2;
  FillLogical(d, clip, RECT{ClampCoord(x - h), ClampCoord(y - h), ClampCoord(x - h + width), ClampCoord(y - h + width)},
              px);
}

}  // namespace
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  // The lock is held until the function returns, because the handle lookups, the clip and the
  // pixel writes all use shared state.
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return 0;
  bool ok = false;
  const uint32_t px = BrushPixel(brush, &ok);
  // A handle that resolves but gives no pixel, such as a hollow brush, draws nothing and still
  // counts as success; one that does not resolve is a failure.
  if (!ok) return G(brush) ? 1 : 0;
  FillLogical(*d, EffectiveClip(*d), *rect, px);
  return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return 0;
  bool ok = false;
  const uint32_t px = BrushPixel(brush, &ok);
  if (!ok) return G(brush) ? 1 : 0;
  // An empty rectangle must stop here, or the one-pixel strips below would draw outside it. With
  // left < right and top < bottom, the +1 and -1 below cannot overflow either.
  if (rect->left >= rect->right || rect->top >= rect->bottom) return 1;
  const Region clip = EffectiveClip(*d);
  const RECT& r = *rect;
  FillLogical(*d, clip, RECT{r.left, r.top, r.right, r.top + 1}, px);
  FillLogical(*d, clip, RECT{r.left, r.bottom - 1, r.right, r.bottom}, px);
  FillLogical(*d, clip, RECT{r.left, r.top, r.left + 1, r.bottom}, px);
  FillLogical(*d, clip, RECT{r.right - 1, r.top, r.right, r.bottom}, px);
  return 1;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return FALSE;
  if (left >= right || top >= bottom) return TRUE;
  const Region clip = EffectiveClip(*d);
  bool ok = false;
  const uint32_t fill = BrushPixel(d->brush, &ok);
  // The fill leaves out the border ring whether or not the pen draws it. For 0, 0, 10, 5 it covers
  // x 1 to 8 and y 1 to 3.
  if (ok) FillLogical(*d, clip, RECT{left + 1, top + 1, right - 1, bottom - 1}, fill);
  GdiObject* pen = G(d->pen);
  if (pen && !pen->hollow) {
    const uint32_t px = PixelOf(pen->colour);
    FillLogical(*d, clip, RECT{left, top, right, top + 1}, px);
    FillLogical(*d, clip, RECT{left, bottom - 1, right, bottom}, px);
    FillLogical(*d, clip, RECT{left, top, left + 1, bottom}, px);
    FillLogical(*d, clip, RECT{right - 1, top, right, bottom}, px);
  }
  return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->pos;
  // The position is kept in logical coordinates, so a later change of the origin moves the start
  // of the next line too.
  d->pos = POINT{ClampCoord(x), ClampCoord(y)};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return FALSE;
  const int32_t x1 = ClampCoord(x), y1 = ClampCoord(y);
  GdiObject* pen = G(d->pen);
  if (pen && !pen->hollow) {
    const uint32_t px = PixelOf(pen->colour);
    const Region clip = EffectiveClip(*d);
    // Bresenham, the end point left out as the system does.
    int64_t cx = d->pos.x, cy = d->pos.y;
    // dy is kept negative, so err holds both distances in one sum. From (0,0) to (4,2), dx is 4,
    // dy is -2 and err starts at 2; the points stamped are (0,0), (1,1), (2,1) and (3,2).
    const int64_t dx = std::llabs(x1 - cx), dy = -std::llabs(y1 - cy);
    const int64_t sx = cx < x1 ? 1 : -1, sy = cy < y1 ? 1 : -1;
    int64_t err = dx + dy;
    // A line is walked for at most 4 Mi steps.
    int64_t budget = int64_t{1} << 22;
    // When the budget runs out, the rest of the line is not drawn.
    while ((cx != x1 || cy != y1) && budget-- > 0) {
      Stamp(*d, clip, cx, cy, pen->width, px);
      const int64_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        cx += sx;
      }
      if (e2 <= dx) {
        err += dx;
        cy += sy;
      }
    }
  }
  // The position moves to the end point even when the pen is hollow or the line was cut short, so
  // a following LineTo starts where the caller expects.
  d->pos = POINT{x1, y1};
  return TRUE;
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return CLR_INVALID;
  // Masking to 24 bits keeps a successful result distinct from CLR_INVALID, which has all bits
  // set. A point outside the clip returns CLR_INVALID and changes nothing.
  return PlotLogical(*d, EffectiveClip(*d), x, y, PixelOf(colour)) ? (colour & 0x00FFFFFFu) : CLR_INVALID;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d || !d->target) return CLR_INVALID;
  const int32_t sx = ClampCoord(int64_t{x} + d->originX), sy = ClampCoord(int64_t{y} + d->originY);
  // Reading obeys the clip just as writing does, so a point outside it gives CLR_INVALID even if
  // the surface has a pixel there.
  if (!EffectiveClip(*d).Contains(sx, sy)) return CLR_INVALID;
  return ColourOf(d->target->Row(sy)[sx]);
}
