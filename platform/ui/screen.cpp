// Headless: no display (the X11 backend replaces this).
#include "platform/ui/screen.h"

#include <atomic>

namespace platform {
namespace ui {
namespace screen {

bool OnScreen() { return false; }
void* NativeDisplay() { return nullptr; }
uint64_t NativeWindow(HWND) { return 0; }
bool SetNativeFullScreen(HWND, bool) { return false; }
bool IsNativeFullScreen(HWND) { return false; }

namespace {
std::atomic<int> g_beeps{0};
}  // namespace

void Beep() { ++g_beeps; }
int BeepCount() { return g_beeps.load(); }

}  // namespace screen
}  // namespace ui
}  // namespace platform
