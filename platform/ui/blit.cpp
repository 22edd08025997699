// Copies between device contexts.
#include <vector>

#include "platform/ui/draw.h"
#include "platform/ui/wingdi.h"

namespace platform {
namespace ui {
namespace {

// Copies the w x h block at (sx, sy) of `src` to (x, y) of `dst`, leaving out
// source pixels whose colour is `key` when `useKey`; source pixels outside
// the source surface are left out too.
BOOL Copy(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, bool useKey, COLORREF key) {
  if (w < 0 || h < 0) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* dd = D(dst);
  Dc* sd = D(src);
  if (!dd || !sd) return FALSE;
  if (!dd->target || !sd->target || w == 0 || h == 0) return TRUE;
  const Region clip = EffectiveClip(*dd);
  const Surface& from = *sd->target;
  const int64_t offX = int64_t{sx} + sd->originX - (int64_t{x} + dd->originX);
  const int64_t offY = int64_t{sy} + sd->originY - (int64_t{y} + dd->originY);
  // The source block is read first, so overlapping copies within one surface
  // come out right.
  const RECT area = ToSurface(*dd, RECT{x, y, ClampCoord(int64_t{x} + w), ClampCoord(int64_t{y} + h)});
  struct Piece {
    int32_t x, y;
    uint32_t px;
  };
  std::vector<Piece> pieces;
  clip.ForEachSpanIn(area, [&](int32_t py, int32_t x0, int32_t x1) {
    const int64_t fy = py + offY;
    if (fy < 0 || fy >= from.height) return;
    const uint32_t* row = from.Row(static_cast<int32_t>(fy));
    for (int32_t px = x0; px < x1; ++px) {
      const int64_t fx = px + offX;
      if (fx < 0 || fx >= from.width) continue;
      const uint32_t v = row[fx];
      if (useKey && ColourOf(v) == (key & 0x00FFFFFFu)) continue;
      pieces.push_back(Piece{px, py, v});
    }
  });
  Surface& to = *dd->target;
  for (const Piece& p : pieces) to.Row(p.y)[p.x] = p.px;
  return TRUE;
}

}  // namespace
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  if (rop == SRCCOPY) return Copy(dst, x, y, width, height, src, srcX, srcY, false, 0);
  if (rop != PATCOPY && rop != BLACKNESS && rop != WHITENESS) return FALSE;
  if (width < 0 || height < 0) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dst);
  if (!d) return FALSE;
  uint32_t px = PixelOf(rop == WHITENESS ? RGB(255, 255, 255) : 0);
  if (rop == PATCOPY) {
    GdiObject* b = G(d->brush);
    if (!b || b->hollow) return TRUE;
    px = PixelOf(b->colour);
  }
  FillLogical(*d, EffectiveClip(*d), RECT{x, y, ClampCoord(int64_t{x} + width), ClampCoord(int64_t{y} + height)}, px);
  return TRUE;
}

BOOL TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT key) {
  if (width != srcWidth || height != srcHeight) return FALSE;
  return Copy(dst, x, y, width, height, src, srcX, srcY, true, key);
}
