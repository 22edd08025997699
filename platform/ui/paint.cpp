// Update regions, WM_PAINT, and window device contexts.
#include "platform/ui/state.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"

namespace platform {
namespace ui {
namespace {

// What was drawn through a window DC goes on screen (lock held).
void PresentDc(HDC dc) {
  const Dc* d = D(dc);
  // Skips memory DCs, DCs without a window and those with an empty region, as they have nothing to
  // show.
  if (!d || d->memory || !d->window || d->system.IsEmpty()) return;
  if (Window* top = TopLevelOf(W(d->window))) x11::Present(*top, d->system);
}

// The region wins over the rectangle, and with neither the area is the whole client area. A handle
// that is not a region gives an empty area, not the whole window.
Region AreaOf(const Window& w, const RECT* rect, HRGN rgn) {
  if (rgn) {
    GdiObject* o = G(rgn);
    return (o && o->kind == GdiKind::Region) ? o->region : Region();
  }
  return rect ? Region(*rect) : Region(ClientRectOf(w));
}

// Runs with StateLock held. The erase request is dropped only when no part of the window is left
// to update.
void ValidateTree(Window& w, const Region& area, bool children) {
  w.update = w.update.Subtract(area);
  if (w.update.IsEmpty()) w.erase = false;
  if (!children) return;
  for (HWND ch : w.children) {
    Window* c = W(ch);
    if (!c) continue;
    Region sub = area;
    // Moves the area into the child's coordinates: for a child at left 10, a span from 0 to 50
    // becomes -10 to 40.
    sub.Offset(-c->rect.left, -c->rect.top);
    ValidateTree(*c, sub, true);
  }
}

void AddUpdateAll(Window& w, const Region& area, bool erase) {
  AddUpdate(w, area, erase);
  for (HWND ch : w.children) {
    Window* c = W(ch);
    if (!c) continue;
    Region sub = area;
    sub.Offset(-c->rect.left, -c->rect.top);
    AddUpdateAll(*c, sub, erase);
  }
}

// Lists a parent before its children. It collects handles, not pointers, because the windows are
// painted after the lock is released and may be gone by then.
void CollectPending(HWND h, bool children, std::vector<HWND>* out) {
  Window* w = W(h);
  if (!w) return;
  if (!w->update.IsEmpty()) out->push_back(h);
  if (!children) return;
  for (HWND ch : w->children) CollectPending(ch, true, out);
}

BOOL Invalidate(HWND hwnd, const RECT* rect, HRGN rgn, bool erase) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return FALSE;
    AddUpdate(*w, AreaOf(*w, rect, rgn), erase);
    q = w->queue;
  }
  // Wakes the window's thread to find the new update region. The queue was copied under StateLock,
  // so it outlives the window if need be.
  Nudge(q);
  return TRUE;
}

}  // namespace
}  // namespace ui
}  // namespace platform

using namespace platform::ui;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) { return Invalidate(hwnd, rect, nullptr, erase != 0); }

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
  if (!region) return Invalidate(hwnd, nullptr, nullptr, erase != 0);
  return Invalidate(hwnd, nullptr, region, erase != 0);
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w || w->desktop) return FALSE;
  ValidateTree(*w, rect ? Region(*rect) : Region(ClientRectOf(*w)), !(w->style & WS_CLIPCHILDREN));
  return TRUE;
}

// Only looks: the update region stays pending. The result tells whether there is one.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->update.Box();
  return w->update.IsEmpty() ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool pending = false;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return FALSE;
    pending = !w->update.IsEmpty();
  }
  // Sent without the lock, because the window's WM_PAINT handler calls BeginPaint, which takes
  // StateLock itself.
  if (pending) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
  std::vector<HWND> paint;
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return FALSE;
    const Region area = AreaOf(*w, rect, region);
    const bool all = (flags & RDW_ALLCHILDREN) != 0;
    // If both flags are given, invalidating wins and RDW_VALIDATE is ignored.
    if (flags & RDW_INVALIDATE) {
      const bool erase = (flags & RDW_ERASE) && !(flags & RDW_NOERASE);
      if (all) {
        AddUpdateAll(*w, area, erase);
      } else {
        AddUpdate(*w, area, erase);
      }
    } else if (flags & RDW_VALIDATE) {
      ValidateTree(*w, area, all || !(w->style & WS_CLIPCHILDREN));
    }
    // Comes after the change above, so areas just invalidated are painted too and areas just
    // validated are not.
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) CollectPending(hwnd, all || !(w->style & WS_CLIPCHILDREN), &paint);
    q = w->queue;
  }
  // UpdateWindow checks each window again, so one destroyed or already painted by an earlier
  // handler is skipped.
  for (HWND h : paint) UpdateWindow(h);
  Nudge(q);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) return nullptr;
  HDC dc = nullptr;
  bool erase = false;
  {
    std::lock_guard<std::mutex> g(StateLock());
    Window* w = W(hwnd);
    if (!w || w->desktop) return nullptr;
    Region update = w->update;
    erase = w->erase;
    // Cleared before any drawing, so whatever is invalidated during the paint stays pending for
    // the next WM_PAINT.
    w->update = Region();
    w->erase = false;
    // Taken before the offset below: rcPaint is in client coordinates, while the DC's region is in
    // those of the surface.
    paint->rcPaint = update.Box();
    const POINT o = SurfaceOrigin(*w);
    update.Offset(o.x, o.y);
    dc = MakeWindowDcLocked(*w, VisibleRegion(*w).Intersect(update), true);
  }
  paint->hdc = dc;
  paint->fErase = TRUE;
  // Sent after the lock is released, as the handler may call back into functions that take it. A
  // nonzero reply means the background is done, so fErase becomes FALSE.
  if (erase && dc) paint->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint || !paint->hdc) return FALSE;
  std::lock_guard<std::mutex> g(StateLock());
  // Must come before the DC is freed, since it reads the DC's window and region.
  PresentDc(paint->hdc);
  FreeDcLocked(paint->hdc);
  return TRUE;
}

HDC GetDC(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  // A null handle means the desktop window.
  Window* w = W(hwnd ? hwnd : S().desktop);
  if (!w) return nullptr;
  return MakeWindowDcLocked(*w, w->desktop ? Region() : VisibleRegion(*w), false);
}

int ReleaseDC(HWND, HDC dc) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  // A memory DC is refused with 0 and not freed here.
  if (!d || d->memory) return 0;
  PresentDc(dc);
  FreeDcLocked(dc);
  return 1;
}
