// Top-level windows as X windows: making, showing, placing, titles, the
// pointer grab of the capture, cursors, and putting surfaces on screen.
#include <algorithm>
#include <string>
#include <unistd.h>

#include "platform/ui/state.h"
#include "platform/ui/winuser.h"
#include "platform/ui/x11/backend.h"
#include "platform/win32/text.h"
#include "platform/ui/x11/xlib.h"
#include "platform/ui/x11/wmhints.h"

namespace platform {
namespace ui {
namespace x11 {
namespace {

constexpr long kTopEvents = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | KeyPressMask | KeyReleaseMask | FocusChangeMask | LeaveWindowMask;
constexpr unsigned kGrabEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask;
// A region of more pieces than this goes on screen as its bounding box.
constexpr size_t kMaxPresentRects = 32;
constexpr size_t kStripPixels = 256 * 1024;

unsigned Side(int32_t v) { return v < 1 ? 1u : static_cast<unsigned>(v); }

void SetTitle(XConnection& c, ::Window xw, const std::wstring& text) {
  const std::string utf8 = WideToUtf8(text);
  XChangeProperty(c.d, xw, c.atoms.netWmName, c.atoms.utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  std::string latin;
  for (wchar_t ch : text) latin.push_back(ch > 0 && ch < 256 ? static_cast<char>(ch) : '?');
  XChangeProperty(c.d, xw, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(latin.data()), static_cast<int>(latin.size()));
}

// A resource cursor shows as the hand: the player's resource cursors are
// pointing hands.
::Cursor CursorOf(XConnection& c, HCURSOR h) {
  const Cursor* cur = h ? S().cursors.Get(H(h)) : nullptr;
  if (!cur) return 0;
  if (cur->instance) return c.hand;
  return cur->id == IDC_HAND_ID ? c.hand : c.arrow;
}

// The cursor each top-level X window shows now, so a move does not ask the
// display again for the same one.
void Define(XConnection& c, Window& top, ::Cursor cursor) {
  static auto* shown = new std::vector<std::pair<uint64_t, ::Cursor>>;
  for (auto& e : *shown)
    if (e.first == top.xwindow) {
      if (e.second == cursor) return;
      e.second = cursor;
      XDefineCursor(c.d, top.xwindow, cursor);
      return;
    }
  if (shown->size() > 256) shown->clear();
  shown->emplace_back(top.xwindow, cursor);
  XDefineCursor(c.d, top.xwindow, cursor);
}

void PutStrip(XConnection& c, ::Window xw, const Surface& s, const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  std::vector<uint32_t> buf(static_cast<size_t>(w) * static_cast<size_t>(h));
  XImage* img = XCreateImage(c.d, c.visual, static_cast<unsigned>(c.depth), ZPixmap, 0,
                             reinterpret_cast<char*>(buf.data()), static_cast<unsigned>(w), static_cast<unsigned>(h),
                             32, w * 4);
  if (!img) return;
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = s.Row(r.top + y) + r.left;
      uint32_t* dst = buf.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int x = 0; x < w; ++x) dst[x] = static_cast<uint32_t>(ToVisual(c, src[x]));
    }
  } else {
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = s.Row(r.top + y) + r.left;
      for (int x = 0; x < w; ++x) XPutPixel(img, x, y, ToVisual(c, src[x]));
    }
  }
  XPutImage(c.d, xw, c.gc, img, 0, 0, r.left, r.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
  img->data = nullptr;  // the buffer is ours
  XDestroyImage(img);
}

// In strips of at most kStripPixels, so a large window costs a bounded
// buffer.
void PutRect(XConnection& c, ::Window xw, const Surface& s, const RECT& r) {
  const int w = r.right - r.left;
  if (w <= 0) return;
  const int rows = std::max(1, static_cast<int>(kStripPixels / w));
  for (int top = r.top; top < r.bottom; top += rows)
    PutStrip(c, xw, s, RECT{r.left, top, r.right, std::min(r.bottom, top + rows)});
}

// WM_NORMAL_HINTS of a top-level window: its place and size as they are
// now. A window made small and sized before it is shown (a message box)
// states its real size before it maps, so a window manager never keeps it
// at the size it was made with.
void SetSizeHints(XConnection& c, const Window& top) {
  const RECT cr = ClientRectOf(top);
  XSizeHints hints{};
  // Static gravity: a window manager puts its frame around the window where
  // it is, so our rect stays the place of the client area.
  hints.flags = top.xPlacedByManager ? PWinGravity : (USPosition | PPosition | PWinGravity);
  hints.win_gravity = StaticGravity;
  hints.x = top.rect.left;
  hints.y = top.rect.top;
  hints.flags |= PSize;
  hints.width = static_cast<int>(Side(cr.right));
  hints.height = static_cast<int>(Side(cr.bottom));
  if (!OverrideRedirect(top) && top.owner) {
    // A dialog keeps its size.
    hints.flags |= PMinSize | PMaxSize;
    hints.min_width = hints.max_width = hints.width;
    hints.min_height = hints.max_height = hints.height;
  }
  XSetWMNormalHints(c.d, top.xwindow, &hints);
}

// Without a window manager, a window going away (hidden or destroyed)
// that has the keyboard focus hands it to its owner, as a window manager
// would; X alone would give it to the root.
void ReturnFocusToOwner(XConnection& c, const Window& w) {
  Window* owner = W(w.owner);
  if (!owner || !owner->xwindow || !(owner->style & WS_VISIBLE) || OverrideRedirect(w)) return;
  // The display's focus as the last focus event said (no round trip).
  if (!HasDisplayFocus(w) || WindowManagerRunning()) return;
  TakeFocus(c, owner->xwindow);
}

}  // namespace

void Created(Window& top) {
  if (!Active()) return;
  State& s = S();
  auto g = XLock();
  if (Gone()) return;
  XConnection& c = X();
  static bool desktopSized = false;
  if (!desktopSized) {
    desktopSized = true;
    if (Window* d = W(s.desktop)) d->rect = RECT{0, 0, c.width, c.height};
  }
  XSetWindowAttributes a{};
  a.background_pixmap = None;  // the surface paints every pixel; no flash of background
  a.bit_gravity = NorthWestGravity;
  a.event_mask = kTopEvents;
  a.override_redirect = OverrideRedirect(top) ? True : False;
  const bool managed = !a.override_redirect;
  // A window whose place the program left to the screen: a window manager
  // places it; without one it goes where no other window starts.
  const bool placedByManager = top.placeByScreen && managed && WindowManagerRunning();
  if (top.placeByScreen && managed && !placedByManager) {
    const POINT spot = FreeSpot(c, top, top.rect.right - top.rect.left, top.rect.bottom - top.rect.top);
    top.rect = RECT{spot.x, spot.y, spot.x + (top.rect.right - top.rect.left), spot.y + (top.rect.bottom - top.rect.top)};
  }
  const RECT cr = ClientRectOf(top);
  const ::Window xw = XCreateWindow(c.d, c.root, top.rect.left, top.rect.top, Side(cr.right), Side(cr.bottom), 0,
                                    CopyFromParent, InputOutput, CopyFromParent,
                                    CWBackPixmap | CWBitGravity | CWEventMask | CWOverrideRedirect, &a);
  if (!xw) return;
  Made(xw);
  top.xwindow = xw;
  XSetWMProtocols(c.d, xw, &c.atoms.wmDelete, 1);
  const long pid = getpid();
  XChangeProperty(c.d, xw, c.atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  top.xPlacedByManager = placedByManager;
  SetSizeHints(c, top);
  if (managed) DescribeWindow(c, xw, top);
  SetTitle(c, xw, top.text);
  if (Window* owner = W(top.owner))
    if (owner->xwindow) XSetTransientForHint(c.d, xw, owner->xwindow);
  if (const ::Cursor cursor = CursorOf(c, top.cls.cursor)) Define(c, top, cursor);
  XFlush(c.d);
}

void Destroyed(Window& w) {
  if (!Active() || (!w.xwindow && !w.xnative && !w.xfullScreen)) return;
  auto g = XLock();
  if (Gone()) return;
  XConnection& c = X();
  // A native window some other connection destroyed is gone already; the
  // error that brings is ignored.
  if (w.xfullScreen) DestroyOwn(c, w.xfullScreen);
  if (w.xnative) DestroyOwn(c, w.xnative);
  if (w.xwindow) {
    ReturnFocusToOwner(c, w);
    ShmForget(c, w.xwindow);
    DestroyOwn(c, w.xwindow);
  }
  w.xfullScreen = w.xnative = w.xwindow = 0;
  XFlush(c.d);
}

void Shown(Window& w) {
  if (!Active()) return;
  auto g = XLock();
  if (Gone()) return;
  XConnection& c = X();
  if (!w.parent && w.xwindow) {
    if (w.style & WS_VISIBLE) {
      if (!OverrideRedirect(w)) SetSizeHints(c, w);
      XMapWindow(c.d, w.xwindow);
    } else {
      ReturnFocusToOwner(c, w);
      XUnmapWindow(c.d, w.xwindow);
    }
  }
  SyncNatives(w);
  XFlush(c.d);
}

void Placed(Window& w) {
  if (!Active()) return;
  auto g = XLock();
  if (Gone()) return;
  XConnection& c = X();
  if (!w.parent && w.xwindow && !FromScreen()) {
    const RECT cr = ClientRectOf(w);
    // A dialog's fixed size, and the place of a window not shown yet, follow.
    if (!OverrideRedirect(w) && (w.owner || !(w.style & WS_VISIBLE))) SetSizeHints(c, w);
    XMoveResizeWindow(c.d, w.xwindow, w.rect.left, w.rect.top, Side(cr.right), Side(cr.bottom));
    ++w.xPendingConfigures;
  }
  SyncNatives(w);
  XFlush(c.d);
}

void Activated(Window& top) {
  if (!Active() || !top.xwindow || top.parent || !(top.style & WS_VISIBLE) || OverrideRedirect(top)) return;
  auto g = XLock();
  if (Gone()) return;
  XConnection& c = X();
  // A window manager gives a new window the focus itself (and a window it
  // has not mapped yet cannot take it).
  if (!WindowManagerRunning()) TakeFocus(c, top.xwindow);
  XFlush(c.d);
}

bool Iconed(Window& top, const std::vector<uint32_t>& icons) {
  if (!Active() || !top.xwindow || top.parent) return false;
  auto g = XLock();
  if (Gone()) return false;
  SetIcon(X(), top.xwindow, icons);
  XFlush(X().d);
  return true;
}

void Raised(Window& top) {
  if (!Active() || !top.xwindow) return;
  auto g = XLock();
  if (Gone()) return;
  XRaiseWindow(X().d, top.xwindow);
  XFlush(X().d);
}

void Titled(Window& top) {
  if (!Active() || !top.xwindow) return;
  auto g = XLock();
  if (Gone()) return;
  SetTitle(X(), top.xwindow, top.text);
  XFlush(X().d);
}

void Present(Window& top, const Region& area) {
  if (!Active() || !top.xwindow || !top.surface || !(top.style & WS_VISIBLE)) return;
  const Region part = area.Intersect(Region(top.surface->Bounds()));
  if (part.IsEmpty()) return;
  std::vector<RECT> rects;
  for (const Band& b : part.Bands()) {
    for (const Span& sp : b.spans) rects.push_back(RECT{sp.x0, b.y0, sp.x1, b.y1});
    if (rects.size() > kMaxPresentRects) break;
  }
  if (rects.size() > kMaxPresentRects) rects.assign(1, part.Box());
  auto g = XLock();
  if (Gone()) return;
  XConnection& c = X();
  if (!ShmPut(c, top.xwindow, *top.surface, rects))
    for (const RECT& r : rects) PutRect(c, top.xwindow, *top.surface, r);
  XFlush(c.d);
}

void CaptureTo(HWND capture) {
  if (!Active()) return;
  Window* w = W(capture);
  Window* top = TopLevelOf(w);
  ::Window grab = 0;
  if (w && w->xfullScreen) {
    grab = w->xfullScreen;
  } else if (top) {
    grab = top->xwindow;
  }
  auto g = XLock();
  if (Gone()) return;
  XConnection& c = X();
  if (grab) {
    XGrabPointer(c.d, grab, True, kGrabEvents, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  } else {
    XUngrabPointer(c.d, CurrentTime);
  }
  XFlush(c.d);
}

void CursorSet(HCURSOR cursor) {
  if (!Active()) return;
  State& s = S();
  Window* top = TopLevelOf(W(s.capture ? s.capture : HitTestLocked(s.cursorPos)));
  if (!top || !top->xwindow) return;
  auto g = XLock();
  if (Gone()) return;
  Define(X(), *top, CursorOf(X(), cursor));
  XFlush(X().d);
}

bool ReadClient(const Window& w, std::vector<uint8_t>* rgba, int* width, int* height) {
  if (!Active() || !VisibleChain(w)) return false;
  const Window* top = &w;
  while (top && top->parent) top = W(top->parent);
  if (!top || !top->xwindow || !top->surface) return false;
  const RECT cr = ClientRectOf(w);
  const POINT o = SurfaceOrigin(w);
  // The part inside the top-level window; the rest reads as black.
  const RECT in{std::max<int32_t>(o.x, 0), std::max<int32_t>(o.y, 0),
                std::min<int32_t>(o.x + cr.right, top->surface->width),
                std::min<int32_t>(o.y + cr.bottom, top->surface->height)};
  *width = cr.right;
  *height = cr.bottom;
  rgba->assign(static_cast<size_t>(cr.right) * static_cast<size_t>(cr.bottom) * 4, 0);
  if (in.right <= in.left || in.bottom <= in.top) return true;
  auto g = XLock();
  if (Gone()) return false;
  XConnection& c = X();
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.d, top->xwindow, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(c.d, top->xwindow, in.left, in.top, static_cast<unsigned>(in.right - in.left),
                          static_cast<unsigned>(in.bottom - in.top), AllPlanes, ZPixmap);
  WakeInput();
  if (!img) return false;
  for (int y = in.top; y < in.bottom; ++y)
    for (int x = in.left; x < in.right; ++x) {
      const uint32_t px = FromVisual(c, XGetPixel(img, x - in.left, y - in.top));
      uint8_t* out = rgba->data() + (static_cast<size_t>(y - o.y) * static_cast<size_t>(cr.right) + (x - o.x)) * 4;
      out[0] = static_cast<uint8_t>(px);
      out[1] = static_cast<uint8_t>(px >> 8);
      out[2] = static_cast<uint8_t>(px >> 16);
      out[3] = 0xFF;
    }
  XDestroyImage(img);
  return true;
}

}  // namespace x11
}  // namespace ui
}  // namespace platform
