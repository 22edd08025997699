// The backend's display connection (Xlib). Included after the library's own
// headers: Xlib's macros (None, Bool, Status) and its Window, Cursor and
// Region types would shadow them; inside platform::ui the X types are
// spelled ::Window and ::Cursor.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {
namespace ui {
struct Surface;
namespace x11 {

struct Atoms {
  Atom wmProtocols, wmDelete, netWmName, utf8, netWmPid, netWmState, netWmStateFullScreen;
};

struct XConnection {
  Display* d = nullptr;
  int screen = 0;
  ::Window root = 0;
  Visual* visual = nullptr;
  int depth = 0;
  int width = 0, height = 0;
  // Bit positions of red, green and blue in a pixel of the visual.
  int redShift = 16, greenShift = 8, blueShift = 0;
  GC gc = nullptr;
  Atoms atoms{};
  ::Cursor arrow = 0, hand = 0, ibeam = 0;
  // Shared-memory images (shm.cpp): offered and working; the extension's
  // request code; set when the server refused an attach.
  bool shm = false;
  int shmMajor = -1;
  bool shmRefused = false;
};

// The backend's lock over the connection, held from XLock() until the
// holder goes. While it is held the thread takes no state lock (the order is
// state lock, then X lock).
class XHold {
 public:
  explicit XHold(std::mutex& m);
  XHold(XHold&& other) noexcept;
  XHold& operator=(XHold&&) = delete;
  ~XHold();

 private:
  std::unique_lock<std::mutex> m_lock;
};

// The connection, valid once Enabled() said yes. Only under XLock(): called
// without it, the process ends (a race on the connection made plain).
XConnection& X();
// A window the connection made (XLock held): errors about it are expected
// while it is ours (another client may destroy it), and stale use after
// DestroyOwn is a fault.
void Made(::Window xw);
// Destroys a window the connection made (XLock held).
void DestroyOwn(XConnection& c, ::Window xw);
// The read end of the pipe that wakes the input thread.
int WakeFd();
// Takes the lock and puts the backend's X error handler back in place
// (libmpv's video output replaces the process-wide handler while it starts
// and ends).
XHold XLock();
// True when the calling thread holds XLock().
bool HeldHere();
// The display went away (its connection broke): nothing is asked of it.
bool Gone();
// Wakes the input thread (events may wait in Xlib's queue).
void WakeInput();
// Starts the input thread (events.cpp).
void StartInput();
// Wakes the input thread, which ends once the display is gone, and waits
// for it to end (from the input thread itself: lets it end on its own).
void StopInput();
// The end of the process: the display counts as gone, so no thread asks
// Xlib anything after this, and the input thread has ended.
void Retire();

// Presenting through shared memory (shm.cpp), XLock held.
void ShmInit(XConnection& c);
// Puts `rects` of `surface` on `xw`; false when shared memory is not used
// for it (put them the plain way).
bool ShmPut(XConnection& c, uint64_t xw, const Surface& surface, const std::vector<RECT>& rects);
void ShmForget(XConnection& c, uint64_t xw);

// The pixel of the visual for a surface pixel (bytes R, G, B, A in memory).
inline unsigned long ToVisual(const XConnection& c, uint32_t px) {
  return (static_cast<unsigned long>(px & 0xFF) << c.redShift) |
         (static_cast<unsigned long>((px >> 8) & 0xFF) << c.greenShift) |
         (static_cast<unsigned long>((px >> 16) & 0xFF) << c.blueShift);
}
inline uint32_t FromVisual(const XConnection& c, unsigned long v) {
  return static_cast<uint32_t>((v >> c.redShift) & 0xFF) | static_cast<uint32_t>(((v >> c.greenShift) & 0xFF) << 8) |
         static_cast<uint32_t>(((v >> c.blueShift) & 0xFF) << 16) | 0xFF000000u;
}

}  // namespace x11
}  // namespace ui
}  // namespace platform

namespace platform {
namespace ui {
struct Window;
namespace x11 {
// Native windows under `w` follow its place, size and visibility (XLock held).
void SyncNatives(Window& w);
}  // namespace x11
}  // namespace ui
}  // namespace platform
