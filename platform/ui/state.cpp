/*
 * Keeps the library's shared state behind one mutex and resolves window, drawing object and DC
 * handles to their objects. The geometry helpers climb parent handles through W, and
 * VisibleRegion, AddUpdate and EffectiveClip build on such coordinates to decide what is repainted
 * and where drawing may land. Apart from handing out the mutex, nothing here locks, so callers
 * take StateLock first and hold it while using the pointers they get.
 */
#include "platform/ui/state.h"

#include "platform/ui/x11/backend.h"
#include "platform/win32/ownerthread.h"

namespace platform {
namespace ui {

std::mutex& StateLock() {
  // Never deleted, so destructors that run at process exit, such as ResourceTableRegistrar's, can
  // still lock it.
  static std::mutex* lock = new std::mutex;  // lives until the process ends
  // The state lock comes first, the X lock after it: never the other way.
  if (x11::HeldHere()) WrongThread("StateLock while holding the X lock");
  return *lock;
}

namespace {

// Runs while the static in S() is being initialised, so it must not call S() or W(); it works on
// `s` directly.
State* MakeState() {
  State* s = new State;
  auto desk = std::make_unique<Window>();
  desk->desktop = true;
  desk->style = WS_VISIBLE;
  desk->rect = RECT{0, 0, 1024, 768};
  desk->cls.name = L"#32769";
  // The table takes over the window below, so this pointer is kept to write the new handle into
  // it.
  Window* raw = desk.get();
  s->desktop = reinterpret_cast<HWND>(s->windows.Add(std::move(desk)));
  raw->self = s->desktop;
  return s;
}

}  // namespace

State& S() {
  static State* s = MakeState();  // lives until the process ends
  return *s;
}

Window* W(HWND h) { return S().windows.Get(H(h)); }
GdiObject* G(HGDIOBJ h) { return S().gdi.Get(H(h)); }
Dc* D(HDC h) { return S().dcs.Get(H(h)); }

// Window rectangles are relative to their parent, so the offsets add up: a child at left 10 in a
// top-level window at left 100 starts at 110. The desktop adds nothing.
POINT ScreenOrigin(const Window& w) {
  int64_t x = w.rect.left, y = w.rect.top;
  for (Window* p = W(w.parent); p && !p->desktop; p = W(p->parent)) {
    x += p->rect.left;
    y += p->rect.top;
  }
  return POINT{ClampCoord(x), ClampCoord(y)};
}

// Leaves out the offset of the window without a parent, because the surface begins at that
// window's corner. The same child at 10 in a window at 100 gives 10 here.
POINT SurfaceOrigin(const Window& w) {
  int64_t x = 0, y = 0;
  const Window* cur = &w;
  while (cur && cur->parent) {
    x += cur->rect.left;
    y += cur->rect.top;
    cur = W(cur->parent);
  }
  return POINT{ClampCoord(x), ClampCoord(y)};
}

Window* TopLevelOf(Window* w) {
  while (w && w->parent) w = W(w->parent);
  return w;
}

// A shown window inside a hidden parent is not visible, so the whole chain is checked.
bool VisibleChain(const Window& w) {
  for (const Window* cur = &w; cur; cur = W(cur->parent))
    if (!(cur->style & WS_VISIBLE)) return false;
  return true;
}

// The client area is the full window rectangle moved to 0,0. The size is taken in 64 bits to avoid
// overflow, and a negative one becomes 0.
RECT ClientRectOf(const Window& w) {
  const int64_t width = int64_t{w.rect.right} - w.rect.left;
  const int64_t height = int64_t{w.rect.bottom} - w.rect.top;
  return RECT{0, 0, ClampCoord(width < 0 ? 0 : width), ClampCoord(height < 0 ? 0 : height)};
}

// The result is in surface coordinates. It is empty when the window or an ancestor is hidden, or
// when the top-level window has no surface.
Region VisibleRegion(const Window& w) {
  if (!VisibleChain(w)) return Region();
  const Window* top = &w;
  while (top->parent) top = W(top->parent);
  if (!top || !top->surface) return Region();
  POINT o = SurfaceOrigin(w);
  RECT r = ClientRectOf(w);
  r.left += o.x; r.right += o.x; r.top += o.y; r.bottom += o.y;
  Region vis(r);
  // Each ancestor cuts the area, so a child reaching past its parent's edge is not drawn there.
  for (const Window* p = W(w.parent); p; p = W(p->parent)) {
    const POINT po = SurfaceOrigin(*p);
    RECT pr = ClientRectOf(*p);
    pr.left += po.x; pr.right += po.x; pr.top += po.y; pr.bottom += po.y;
    vis = vis.Intersect(Region(pr));
  }
  vis = vis.Intersect(Region(top->surface->Bounds()));
  if (w.style & WS_CLIPCHILDREN) {
    for (HWND ch : w.children) {
      const Window* c = W(ch);
      if (!c || !(c->style & WS_VISIBLE)) continue;
      RECT cr = c->rect;
      // Child rectangles are relative to this window, so its surface origin is added before they
      // are cut out.
      cr.left += o.x; cr.right += o.x; cr.top += o.y; cr.bottom += o.y;
      vis = vis.Subtract(Region(cr));
    }
  }
  return vis;
}

// `area` is in the client coordinates of `w`. It is added to what is already pending, and a
// request without `erase` does not cancel an earlier one with it.
void AddUpdate(Window& w, const Region& area, bool erase) {
  if (!VisibleChain(w)) return;
  const Region part = area.Intersect(Region(ClientRectOf(w)));
  if (part.IsEmpty()) return;
  w.update = w.update.Union(part);
  if (erase) w.erase = true;
  // VisibleRegion keeps such a window's drawing out of its children, so they need no repaint on
  // its account.
  if (w.style & WS_CLIPCHILDREN) return;
  for (HWND ch : w.children) {
    Window* c = W(ch);
    if (!c) continue;
    Region sub = part;
    // Moves the area into the child's coordinates: row 30 of the parent is row 10 of a child whose
    // top is 20. The call below trims it to the child and skips hidden ones.
    sub.Offset(-c->rect.left, -c->rect.top);
    AddUpdate(*c, sub, erase);
  }
}

Region EffectiveClip(const Dc& dc) {
  if (!dc.target) return Region();
  Region clip = dc.system.Intersect(Region(dc.target->Bounds()));
  // The flag tells an empty user clip, which blocks all drawing, from none being set. The user
  // clip is relative to the DC origin, so a copy is shifted before intersecting.
  if (dc.userClipSet) {
    Region user = dc.userClip;
    user.Offset(dc.originX, dc.originY);
    clip = clip.Intersect(user);
  }
  return clip;
}

namespace {

HGDIOBJ AddStock(State& s, GdiKind kind, COLORREF colour, bool hollow) {
  auto o = std::make_unique<GdiObject>();
  o->kind = kind;
  o->stock = true;
  // The null brush and pen have colour 0, the same as black; only `hollow` tells them apart.
  o->colour = colour;
  o->hollow = hollow;
  return reinterpret_cast<HGDIOBJ>(s.gdi.Add(std::move(o)));
}

}  // namespace

HGDIOBJ StockObject(int which) {
  State& s = S();
  // The first call makes the whole set, and later calls return the same handles.
  if (s.stock.empty()) {
    s.stock[WHITE_BRUSH] = AddStock(s, GdiKind::Brush, RGB(255, 255, 255), false);
    s.stock[LTGRAY_BRUSH] = AddStock(s, GdiKind::Brush, RGB(192, 192, 192), false);
    s.stock[GRAY_BRUSH] = AddStock(s, GdiKind::Brush, RGB(128, 128, 128), false);
    s.stock[DKGRAY_BRUSH] = AddStock(s, GdiKind::Brush, RGB(64, 64, 64), false);
    s.stock[BLACK_BRUSH] = AddStock(s, GdiKind::Brush, RGB(0, 0, 0), false);
    s.stock[NULL_BRUSH] = AddStock(s, GdiKind::Brush, 0, true);
    s.stock[WHITE_PEN] = AddStock(s, GdiKind::Pen, RGB(255, 255, 255), false);
    s.stock[BLACK_PEN] = AddStock(s, GdiKind::Pen, RGB(0, 0, 0), false);
    s.stock[NULL_PEN] = AddStock(s, GdiKind::Pen, 0, true);
    s.stock[SYSTEM_FONT] = AddStock(s, GdiKind::Font, 0, false);
    s.stock[DEFAULT_GUI_FONT] = AddStock(s, GdiKind::Font, 0, false);
    // The bitmap a new memory DC starts with: one black pixel.
    HGDIOBJ one = AddStock(s, GdiKind::Bitmap, 0, false);
    GdiObject* b = G(one);
    b->bitmap = std::make_shared<Surface>();
    b->bitmap->Reset(1, 1);
    b->bitmap->pixels[0] = kOpaque;
    // Kept in the same map under -1, apart from the named stock objects.
    s.stock[-1] = one;
  }
  // Uses find rather than [], so an unknown index returns null without adding an entry.
  auto it = s.stock.find(which);
  return it == s.stock.end() ? nullptr : it->second;
}

}  // namespace ui
}  // namespace platform
