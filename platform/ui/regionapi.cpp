// Region objects.
#include "platform/ui/state.h"
#include "platform/ui/wingdi.h"

namespace platform {
namespace ui {
namespace {

// Gives null for an unknown handle or one of another kind. The lookup reads shared state, so
// callers hold the state lock and keep it while they use the pointer.
Region* RegionOf(HRGN h) {
  GdiObject* o = G(h);
  return (o && o->kind == GdiKind::Region) ? &o->region : nullptr;
}

}  // namespace
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> g(StateLock());
  auto o = std::make_unique<GdiObject>();
  o->kind = GdiKind::Region;
  o->region = Region(RECT{left, top, right, bottom});
  // The shared table takes ownership of the object; the caller gets only the handle.
  return reinterpret_cast<HRGN>(S().gdi.Add(std::move(o)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  return rect ? CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom) : nullptr;
}

// `dst` must already be a region object, and its old contents are replaced. It may be the same
// handle as `a` or `b`, since Combine builds a separate result before the assignment.
int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  std::lock_guard<std::mutex> g(StateLock());
  Region* out = RegionOf(dst);
  Region* ra = RegionOf(a);
  if (!out || !ra) return RGN_ERROR;
  // Handled before `b` is looked up, so a copy works with a null `b`.
  if (mode == RGN_COPY) {
    *out = *ra;
    return out->Complexity();
  }
  Region* rb = RegionOf(b);
  if (!rb || mode < RGN_AND || mode > RGN_DIFF) return RGN_ERROR;
  *out = Region::Combine(*ra, *rb, mode);
  return out->Complexity();
}

int OffsetRgn(HRGN region, int dx, int dy) {
  std::lock_guard<std::mutex> g(StateLock());
  Region* r = RegionOf(region);
  if (!r) return ERROR_REGION;
  r->Offset(ClampCoord(dx), ClampCoord(dy));
  return r->Complexity();
}

BOOL PtInRegion(HRGN region, int x, int y) {
  std::lock_guard<std::mutex> g(StateLock());
  Region* r = RegionOf(region);
  return r && r->Contains(x, y) ? TRUE : FALSE;
}

int GetRgnBox(HRGN region, RECT* rect) {
  if (!rect) return ERROR_REGION;
  std::lock_guard<std::mutex> g(StateLock());
  Region* r = RegionOf(region);
  if (!r) return ERROR_REGION;
  *rect = r->Box();
  // An empty region yields an all-zero box and NULLREGION, which is distinct from the error
  // return.
  return r->Complexity();
}

// Compares the areas, not the handles; if either handle is not a region the answer is FALSE.
BOOL EqualRgn(HRGN a, HRGN b) {
  std::lock_guard<std::mutex> g(StateLock());
  Region* ra = RegionOf(a);
  Region* rb = RegionOf(b);
  return ra && rb && *ra == *rb ? TRUE : FALSE;
}
