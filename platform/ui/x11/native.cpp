// Native windows: X windows that follow one of our windows so that another
// program (the media player) can draw into it, and showing one over the
// whole screen.
#include <algorithm>

#include "platform/ui/state.h"
#include "platform/ui/x11/backend.h"
#include "platform/ui/x11/xlib.h"

namespace platform {
namespace ui {
namespace x11 {
namespace {

unsigned Side(int32_t v) { return v < 1 ? 1u : static_cast<unsigned>(v); }

// Shown where the window is while it and every ancestor are shown and it
// is not empty; unmapped otherwise. One shown over the screen stays there.
void Follow(XConnection& c, Window& w) {
  if (!w.xnative || w.xfullScreen) return;
  const RECT cr = ClientRectOf(w);
  if (VisibleChain(w) && cr.right > 0 && cr.bottom > 0) {
    const POINT o = SurfaceOrigin(w);
    XMoveResizeWindow(c.d, w.xnative, o.x, o.y, Side(cr.right), Side(cr.bottom));
    XMapWindow(c.d, w.xnative);
  } else {
    XUnmapWindow(c.d, w.xnative);
  }
}

void FollowTree(XConnection& c, Window& w, int depth) {
  if (depth > 64) return;
  Follow(c, w);
  for (HWND ch : w.children)
    if (Window* cw = W(ch)) FollowTree(c, *cw, depth + 1);
}

}  // namespace

void SyncNatives(Window& w) { FollowTree(X(), w, 0); }

uint64_t Native(Window& w) {
  if (!Active() || w.desktop) return 0;
  if (w.xnative) return w.xnative;
  Window* top = TopLevelOf(&w);
  if (!top || !top->xwindow) return 0;
  auto g = XLock();
  if (Gone()) return 0;
  XConnection& c = X();
  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(c.d, c.screen);
  // No input selected: the pointer's events go on to the top-level window,
  // which routes them to our window under the point.
  const POINT o = SurfaceOrigin(w);
  const RECT cr = ClientRectOf(w);
  const ::Window xw = XCreateWindow(c.d, top->xwindow, o.x, o.y, Side(cr.right), Side(cr.bottom), 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWBackPixel, &a);
  if (!xw) return 0;
  Made(xw);
  w.xnative = xw;
  Follow(c, w);
  // Made on the server before another connection is handed its id.
  XSync(c.d, False);
  WakeInput();
  return w.xnative;
}

bool FullScreen(Window& w, bool on) {
  if (!Active() || !w.xnative) return false;
  Window* top = TopLevelOf(&w);
  if (!top || !top->xwindow) return false;
  auto g = XLock();
  if (Gone()) return false;
  XConnection& c = X();
  if (on) {
    if (w.xfullScreen) return true;
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(c.d, c.screen);
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
    const ::Window fs = XCreateWindow(c.d, c.root, 0, 0, Side(c.width), Side(c.height), 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    if (!fs) return false;
    Made(fs);
    XChangeProperty(c.d, fs, c.atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&c.atoms.netWmStateFullScreen), 1);
    XMapRaised(c.d, fs);
    XReparentWindow(c.d, w.xnative, fs, 0, 0);
    XMoveResizeWindow(c.d, w.xnative, 0, 0, Side(c.width), Side(c.height));
    XMapWindow(c.d, w.xnative);
    XSetInputFocus(c.d, fs, RevertToParent, CurrentTime);
    w.xfullScreen = fs;
  } else {
    if (!w.xfullScreen) return true;
    const POINT o = SurfaceOrigin(w);
    XReparentWindow(c.d, w.xnative, top->xwindow, o.x, o.y);
    DestroyOwn(c, w.xfullScreen);
    w.xfullScreen = 0;
    Follow(c, w);
    if (top->style & WS_VISIBLE) XSetInputFocus(c.d, top->xwindow, RevertToParent, CurrentTime);
  }
  XSync(c.d, False);
  WakeInput();
  return true;
}

}  // namespace x11
}  // namespace ui
}  // namespace platform
