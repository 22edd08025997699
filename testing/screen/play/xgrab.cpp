/*
 * Copies pixels out of an X drawable into RGBA frames, row 0 first and alpha fixed at 255. Both
 * grabs take the connection as a void pointer and end in one shared reader. The root grab checks
 * its rectangle against the screen first, while the window grab asks the server for the size and
 * mutes X errors meanwhile.
 */
#include "testing/screen/play/xgrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace screenplay {

namespace {

Frame Read(Display* d, Drawable from, int x, int y, int width, int height) {
  Frame f;
  if (d == nullptr || width <= 0 || height <= 0) return f;
  XImage* image = XGetImage(d, from, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  if (image == nullptr) return f;
  f.width = width;
  f.height = height;
  f.rgba.resize(size_t(width) * size_t(height) * 4);
  const unsigned long red = image->red_mask, green = image->green_mask, blue = image->blue_mask;
  // Scales a colour field by its own mask, whatever its width: mask 0xF800 gives shift 11 and top
  // 31, so a field of 16 becomes 16 * 255 / 31 = 131. A zero mask has no set bit for the shift
  // search to stop at.
  auto channel = [](unsigned long pixel, unsigned long mask) -> uint8_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long top = mask >> shift;
    return uint8_t(((pixel & mask) >> shift) * 255 / top);
  };
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      uint8_t* o = &f.rgba[(size_t(row) * size_t(width) + size_t(col)) * 4];
      o[0] = channel(p, red);
      o[1] = channel(p, green);
      o[2] = channel(p, blue);
      o[3] = 255;
    }
  XDestroyImage(image);
  return f;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Frame GrabRoot(void* display, int x, int y, int width, int height) {
  Display* d = static_cast<Display*>(display);
  if (d == nullptr) return Frame{};
  const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  if (x < 0 || y < 0 || x + width > w || y + height > h) return Frame{};
  return Read(d, DefaultRootWindow(d), x, y, width, height);
}

Frame GrabWindow(void* display, unsigned long window) {
  Display* d = static_cast<Display*>(display);
  if (d == nullptr) return Frame{};
  XErrorHandler old = XSetErrorHandler(&IgnoreErrors);  // the window may be gone
  XWindowAttributes a;
  Frame f;
  if (XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable) f = Read(d, window, 0, 0, a.width, a.height);
  // Brings in errors still on their way while they are ignored; after the restore they would reach
  // the old handler.
  XSync(d, False);
  XSetErrorHandler(old);
  return f;
}

}  // namespace screenplay
