// The screen: an X display when there is one (platform/ui/x11), else none.
#include "platform/ui/screen.h"

#include <atomic>
#include <vector>

#include "platform/ui/state.h"
#include "platform/ui/x11/backend.h"

namespace platform {
namespace ui {
namespace screen {

bool OnScreen() { return x11::Enabled() && x11::Active(); }

void* NativeDisplay() { return OnScreen() ? x11::Connection() : nullptr; }

uint64_t NativeWindow(HWND hwnd) {
  if (!OnScreen()) return 0;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  return w ? x11::Native(*w) : 0;
}

bool SetNativeFullScreen(HWND hwnd, bool fullScreen) {
  if (!OnScreen()) return false;
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  if (!w || !x11::FullScreen(*w, fullScreen)) return false;
  // A capture held now grabs the pointer for the window it is shown in.
  if (S().capture) x11::CaptureTo(S().capture);
  return true;
}

bool IsNativeFullScreen(HWND hwnd) {
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  return w && w->xfullScreen != 0;
}

bool SetWindowIcon(HWND hwnd, const uint32_t* data, size_t count) {
  if (!OnScreen() || (!data && count)) return false;
  const std::vector<uint32_t> icons(data, data + count);
  std::lock_guard<std::mutex> g(StateLock());
  Window* w = W(hwnd);
  return w && !w->parent && x11::Iconed(*w, icons);
}

int WindowManagerSeen() {
  if (!x11::Active()) return -1;
  return x11::WindowManagerSeen() ? 1 : 0;
}

namespace {
std::atomic<int> g_beeps{0};
}  // namespace

void Beep() {
  ++g_beeps;
  x11::Bell();
}

int BeepCount() { return g_beeps.load(); }

}  // namespace screen
}  // namespace ui
}  // namespace platform
