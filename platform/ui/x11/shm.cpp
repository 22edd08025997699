// Presenting through shared memory (MIT-SHM) when the display is on this
// machine: the surface's pixels are converted into an image the server
// reads in place instead of being sent down the connection.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/state.h"
#include "platform/ui/x11/xlib.h"

#include <X11/extensions/XShm.h>

namespace platform {
namespace ui {
namespace x11 {
namespace {

// Windows larger than this are put the plain way (bounded shared memory).
constexpr int64_t kMaxShmPixels = int64_t{16} << 20;

struct Shared {
  XShmSegmentInfo info{};
  XImage* image = nullptr;
};

// The image keeps a pointer to its segment's info: each lives in one place.
std::map<uint64_t, std::unique_ptr<Shared>>& Images() {
  static auto* images = new std::map<uint64_t, std::unique_ptr<Shared>>;  // under XLock
  return *images;
}

void Free(XConnection& c, Shared& s) {
  if (!s.image) return;
  XShmDetach(c.d, &s.info);
  XSync(c.d, False);
  s.image->data = nullptr;
  XDestroyImage(s.image);
  shmdt(s.info.shmaddr);
  s.image = nullptr;
}

// A shared image of w x h attached on the server; false when the server
// refuses it (a display on another machine).
bool Make(XConnection& c, int w, int h, Shared& s) {
  s.image = XShmCreateImage(c.d, c.visual, static_cast<unsigned>(c.depth), ZPixmap, nullptr, &s.info,
                            static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (!s.image) return false;
  if (s.image->bits_per_pixel != 32 || s.image->byte_order != LSBFirst) {
    XDestroyImage(s.image);
    s.image = nullptr;
    return false;
  }
  const size_t size = static_cast<size_t>(s.image->bytes_per_line) * static_cast<size_t>(h);
  s.info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (s.info.shmid < 0) {
    XDestroyImage(s.image);
    s.image = nullptr;
    return false;
  }
  s.info.shmaddr = static_cast<char*>(shmat(s.info.shmid, nullptr, 0));
  // Removed now: it goes away when both sides let go, whatever ends them.
  shmctl(s.info.shmid, IPC_RMID, nullptr);
  if (s.info.shmaddr == reinterpret_cast<char*>(-1)) {
    XDestroyImage(s.image);
    s.image = nullptr;
    return false;
  }
  s.image->data = s.info.shmaddr;
  s.info.readOnly = False;
  c.shmRefused = false;
  XShmAttach(c.d, &s.info);
  XSync(c.d, False);
  if (c.shmRefused) {
    s.image->data = nullptr;
    XDestroyImage(s.image);
    s.image = nullptr;
    shmdt(s.info.shmaddr);
    return false;
  }
  return true;
}

}  // namespace

void ShmInit(XConnection& c) {
  int major = 0, event = 0, error = 0;
  if (!XShmQueryExtension(c.d) || !XQueryExtension(c.d, "MIT-SHM", &major, &event, &error)) return;
  c.shmMajor = major;
  Shared probe;
  if (!Make(c, 1, 1, probe)) return;
  Free(c, probe);
  c.shm = true;
}

bool ShmPut(XConnection& c, uint64_t xw, const Surface& surface, const std::vector<RECT>& rects) {
  if (!c.shm || int64_t{surface.width} * surface.height > kMaxShmPixels || surface.width <= 0 ||
      surface.height <= 0)
    return false;
  std::unique_ptr<Shared>& slot = Images()[xw];
  if (!slot) slot = std::make_unique<Shared>();
  Shared& s = *slot;
  if (s.image && (s.image->width != surface.width || s.image->height != surface.height)) Free(c, s);
  if (!s.image && !Make(c, surface.width, surface.height, s)) {
    Images().erase(xw);
    c.shm = !c.shmRefused;  // refused once, refused for good
    return false;
  }
  for (const RECT& r : rects) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) continue;
    for (int y = r.top; y < r.bottom; ++y) {
      const uint32_t* src = surface.Row(y) + r.left;
      uint32_t* dst = reinterpret_cast<uint32_t*>(s.image->data + static_cast<size_t>(y) * s.image->bytes_per_line) +
                      r.left;
      for (int x = 0; x < w; ++x) dst[x] = static_cast<uint32_t>(ToVisual(c, src[x]));
    }
    XShmPutImage(c.d, xw, c.gc, s.image, r.left, r.top, r.left, r.top, static_cast<unsigned>(w),
                 static_cast<unsigned>(h), False);
  }
  // The server has read the image before it is written again.
  c.shmRefused = false;
  XSync(c.d, False);
  WakeInput();
  if (c.shmRefused) {
    // Not taken after all: the plain way from now on.
    c.shm = false;
    ShmForget(c, xw);
    return false;
  }
  return true;
}

void ShmForget(XConnection& c, uint64_t xw) {
  auto it = Images().find(xw);
  if (it == Images().end()) return;
  Free(c, *it->second);
  Images().erase(it);
}

}  // namespace x11
}  // namespace ui
}  // namespace platform
