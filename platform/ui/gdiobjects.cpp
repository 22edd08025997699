// Drawing objects, device contexts and bitmaps.
#include <cstring>

#include "platform/ui/state.h"
#include "platform/ui/wingdi.h"

namespace platform {
namespace ui {
namespace {

// The object table takes ownership; the caller gets only the handle.
HGDIOBJ AddObject(std::unique_ptr<GdiObject> o) { return reinterpret_cast<HGDIOBJ>(S().gdi.Add(std::move(o))); }

// Counts the DCs an object is selected into; DeleteObject refuses while the count is above zero.
// Each Hold needs a matching Drop, here done by SelectObject and FreeDcLocked.
void Hold(HGDIOBJ h) {
  if (GdiObject* o = G(h)) ++o->selected;
}

void Drop(HGDIOBJ h) {
  if (GdiObject* o = G(h))
    if (o->selected > 0) --o->selected;
}

// A DC starts out holding stock objects, so the first SelectObject of a brush, pen or font has an
// old handle to return.
void InitDc(Dc& d) {
  d.brush = StockObject(WHITE_BRUSH);
  d.pen = StockObject(BLACK_PEN);
  d.font = StockObject(SYSTEM_FONT);
  Hold(d.brush);
  Hold(d.pen);
  Hold(d.font);
}

// Works from the DC's present clip, so call it after changing userClip.
int ClipComplexity(const Dc& d) { return EffectiveClip(d).Complexity(); }

}  // namespace

// The caller holds the state lock. `system` is in surface coordinates, with the window's origin
// not yet taken off; the clip functions below convert it.
HDC MakeWindowDcLocked(Window& w, const Region& system, bool paint) {
  auto d = std::make_unique<Dc>();
  d->window = w.self;
  d->paint = paint;
  // A child window draws into its top-level window's surface, shifted by the origin set below.
  if (Window* top = TopLevelOf(&w)) d->target = top->surface;
  const POINT o = w.desktop ? POINT{0, 0} : SurfaceOrigin(w);
  d->originX = o.x;
  d->originY = o.y;
  d->system = system;
  InitDc(*d);
  return reinterpret_cast<HDC>(S().dcs.Add(std::move(d)));
}

void FreeDcLocked(HDC dc) {
  // Out of the table first, then the objects it held are released so that they can be deleted. An
  // unknown handle does nothing.
  std::unique_ptr<Dc> d = S().dcs.Remove(H(dc));
  if (!d) return;
  Drop(d->brush);
  Drop(d->pen);
  Drop(d->font);
  Drop(d->bitmap);
}

}  // namespace ui
}  // namespace platform

using namespace platform::ui;

HGDIOBJ GetStockObject(int which) {
  std::lock_guard<std::mutex> g(StateLock());
  // Negative numbers are refused because -1 is used internally for the bitmap a new memory DC
  // starts with.
  return which < 0 ? nullptr : StockObject(which);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  std::lock_guard<std::mutex> g(StateLock());
  auto o = std::make_unique<GdiObject>();
  o->kind = GdiKind::Brush;
  // Keeps the three colour bytes and clears the top one.
  o->colour = colour & 0x00FFFFFFu;
  return AddObject(std::move(o));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style != PS_SOLID && style != PS_NULL) return nullptr;
  std::lock_guard<std::mutex> g(StateLock());
  auto o = std::make_unique<GdiObject>();
  o->kind = GdiKind::Pen;
  o->colour = colour & 0x00FFFFFFu;
  o->hollow = style == PS_NULL;
  // Kept within 1 to 64: width 0 draws as 1, and 100 as 64.
  o->width = width < 1 ? 1 : (width > 64 ? 64 : width);
  return AddObject(std::move(o));
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) return nullptr;
  std::lock_guard<std::mutex> g(StateLock());
  auto o = std::make_unique<GdiObject>();
  o->kind = GdiKind::Font;
  o->logfont = *font;
  // The caller's name may lack a terminator; the stored copy, which GetObjectW hands back, has
  // one.
  o->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
  o->font = FontStyleOf(*font);
  return AddObject(std::move(o));
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
  std::lock_guard<std::mutex> g(StateLock());
  GdiObject* o = G(object);
  if (!o) return 0;
  if (o->kind == GdiKind::Bitmap) {
    // A null buffer asks for the size needed. A buffer that is too small gets 0 and is left
    // untouched.
    if (!out) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmWidth = o->bitmap->width;
    bm.bmHeight = o->bitmap->height;
    // Four bytes a pixel without padding: a width of 10 gives 40.
    bm.bmWidthBytes = o->bitmap->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    std::memcpy(out, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  if (o->kind == GdiKind::Font) {
    if (!out) return sizeof(LOGFONTW);
    if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
    std::memcpy(out, &o->logfont, sizeof(LOGFONTW));
    return sizeof(LOGFONTW);
  }
  return 0;
}

DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard<std::mutex> g(StateLock());
  // DCs live in a table of their own, so the handle is tried there before the object table.
  if (Dc* d = D(reinterpret_cast<HDC>(object))) return d->memory ? OBJ_MEMDC : OBJ_DC;
  GdiObject* o = G(object);
  if (!o) return 0;
  switch (o->kind) {
    case GdiKind::Brush: return OBJ_BRUSH;
    case GdiKind::Pen: return OBJ_PEN;
    case GdiKind::Font: return OBJ_FONT;
    case GdiKind::Bitmap: return OBJ_BITMAP;
    case GdiKind::Region: return OBJ_REGION;
  }
  return 0;
}

BOOL DeleteObject(HGDIOBJ object) {
  // Declared before the lock guard, so it is destroyed after the guard: the object is freed once
  // the lock is released.
  std::unique_ptr<GdiObject> dead;
  std::lock_guard<std::mutex> g(StateLock());
  GdiObject* o = G(object);
  if (!o) return FALSE;
  // Stock objects are shared, so deleting one reports success and does nothing.
  if (o->stock) return TRUE;
  if (o->selected > 0) return FALSE;
  dead = S().gdi.Remove(H(object));
  return TRUE;
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::mutex> g(StateLock());
  auto d = std::make_unique<Dc>();
  d->memory = true;
  InitDc(*d);
  // A memory DC always has a bitmap to draw into; until one is selected it is this stock one, and
  // the clip is that bitmap's bounds.
  d->bitmap = StockObject(-1);
  Hold(d->bitmap);
  GdiObject* b = G(d->bitmap);
  d->target = b->bitmap;
  d->system = Region(b->bitmap->Bounds());
  return reinterpret_cast<HDC>(S().dcs.Add(std::move(d)));
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return FALSE;
  FreeDcLocked(dc);
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  GdiObject* o = G(object);
  if (!d || !o) return nullptr;
  HGDIOBJ* slot = nullptr;
  switch (o->kind) {
    case GdiKind::Brush: slot = &d->brush; break;
    case GdiKind::Pen: slot = &d->pen; break;
    case GdiKind::Font: slot = &d->font; break;
    case GdiKind::Region: {
      // The region becomes the clip without being held, so it can be deleted afterwards. The
      // return value is the clip's complexity, not an old handle.
      d->userClipSet = true;
      d->userClip = o->region;
      return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(ClipComplexity(*d)));
    }
    case GdiKind::Bitmap: {
      // A bitmap is drawn into by one memory DC at a time.
      if (!d->memory || (o->selected > 0 && !o->stock && d->bitmap != object)) return nullptr;
      HGDIOBJ old = d->bitmap;
      // Selecting the current bitmap again must leave its count alone.
      if (old == object) return old;
      Hold(object);
      Drop(old);
      d->bitmap = object;
      // Target and system clip have to change along with the bitmap, or drawing would go to the
      // old surface or be cut to its size.
      d->target = o->bitmap;
      d->system = Region(o->bitmap->Bounds());
      return old;
    }
  }
  HGDIOBJ old = *slot;
  // Only brushes, pens and fonts get here, so `slot` is set. Selecting the same object again
  // changes no counts.
  if (old != object) {
    Hold(object);
    Drop(old);
    *slot = object;
  }
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return CLR_INVALID;
  const COLORREF old = d->text;
  // With the top byte cleared, a colour set here cannot be mistaken for CLR_INVALID when it is
  // returned later.
  d->text = colour & 0x00FFFFFFu;
  return old;
}

COLORREF GetTextColor(HDC dc) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  return d ? d->text : CLR_INVALID;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return CLR_INVALID;
  const COLORREF old = d->bk;
  d->bk = colour & 0x00FFFFFFu;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return 0;
  const int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

int SelectClipRgn(HDC dc, HRGN region) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return ERROR_REGION;
  // A null region takes the user clip away, leaving the system region alone to limit drawing.
  if (!region) {
    d->userClipSet = false;
    d->userClip = Region();
    return ClipComplexity(*d);
  }
  GdiObject* o = G(region);
  if (!o || o->kind != GdiKind::Region) return ERROR_REGION;
  d->userClipSet = true;
  d->userClip = o->region;
  return ClipComplexity(*d);
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return ERROR_REGION;
  const Region r(RECT{left, top, right, bottom});
  // userClip is in DC coordinates. Without one, the system region is moved there first: with
  // origin 100, its column 100 becomes 0.
  if (d->userClipSet) {
    d->userClip = d->userClip.Intersect(r);
  } else {
    Region whole = d->system;
    whole.Offset(-d->originX, -d->originY);
    d->userClip = whole.Intersect(r);
    d->userClipSet = true;
  }
  return ClipComplexity(*d);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return ERROR_REGION;
  const Region r(RECT{left, top, right, bottom});
  // Subtracting needs a region to start from, so the whole system region becomes the user clip
  // first.
  if (!d->userClipSet) {
    d->userClip = d->system;
    d->userClip.Offset(-d->originX, -d->originY);
    d->userClipSet = true;
  }
  d->userClip = d->userClip.Subtract(r);
  return ClipComplexity(*d);
}

int GetClipBox(HDC dc, RECT* rect) {
  if (!rect) return ERROR_REGION;
  std::lock_guard<std::mutex> g(StateLock());
  Dc* d = D(dc);
  if (!d) return ERROR_REGION;
  const Region clip = EffectiveClip(*d);
  RECT box = clip.Box();
  // The effective clip is in surface coordinates; the caller expects the DC's own.
  OffsetRect(&box, -d->originX, -d->originY);
  *rect = box;
  return clip.Complexity();
}

namespace {

// Takes the state lock itself, and only after the pixels are filled, so callers must not hold it.
HBITMAP NewBitmap(int width, int height, const void* bits) {
  if (width < 0 || height < 0) return nullptr;
  // If either side is zero the bitmap is 1 by 1, whatever the other side was.
  if (width == 0 || height == 0) width = height = 1;
  auto surface = std::make_shared<Surface>();
  if (!surface->Reset(width, height)) return nullptr;
  if (bits) {
    const uint8_t* src = static_cast<const uint8_t*>(bits);
    // Swaps the first and third byte of each pixel: the bytes 10 20 30 FF (hex) become 0xFF102030.
    // `bits` must hold width * height * 4 bytes, rows packed without gaps.
    for (uint32_t& px : surface->pixels) {
      px = uint32_t{src[2]} | (uint32_t{src[1]} << 8) | (uint32_t{src[0]} << 16) | (uint32_t{src[3]} << 24);
      src += 4;
    }
  }
  std::lock_guard<std::mutex> g(StateLock());
  auto o = std::make_unique<GdiObject>();
  o->kind = GdiKind::Bitmap;
  o->bitmap = std::move(surface);
  return AddObject(std::move(o));
}

}  // namespace

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) { return NewBitmap(width, height, nullptr); }

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  // Only the layout NewBitmap can convert is accepted.
  if (planes != 1 || bitsPerPixel != 32) return nullptr;
  return NewBitmap(width, height, bits);
}
