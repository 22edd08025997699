// Watching a tool window's mouse messages for tooltips.
#include "platform/ui/tooltipwatch.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/ui.h"

namespace platform {
namespace ui {
namespace {

// Replaces the procedure of watched windows with WatchProc, which relays mouse messages to the
// watching tooltips and then calls the procedure it replaced. One map entry per window, guarded by
// WatchLock(), holds the replaced procedure and the tooltips, so a window is subclassed once
// however many tooltips watch it. The entry goes when the last tooltip stops watching and
// WatchProc is still installed, or when the window is destroyed.
struct Watch {
  WNDPROC original = nullptr;
  std::vector<HWND> tooltips;
};

// Allocated once and not freed, as the map below is, so both stay usable while static objects are
// being destroyed at exit.
std::mutex& WatchLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<HWND, Watch>& Watches() {
  static auto* w = new std::map<HWND, Watch>;
  return *w;
}

bool IsMouseMessage(UINT message) {
  // The range runs from 0x0200 to 0x0208, moves and buttons; the wheel (0x020A) is outside it.
  return (message >= WM_MOUSEMOVE && message <= WM_MBUTTONUP) || message == WM_MOUSELEAVE;
}

// Copies the entry under the lock and sends without it: a tooltip may answer by calling
// UnwatchToolWindow, which takes the same non-recursive mutex.
LRESULT WatchProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC original = nullptr;
  std::vector<HWND> tooltips;
  {
    std::lock_guard<std::mutex> g(WatchLock());
    auto it = Watches().find(hwnd);
    if (it != Watches().end()) {
      original = it->second.original;
      tooltips = it->second.tooltips;
      if (message == WM_NCDESTROY) Watches().erase(it);
    }
  }
  if (IsMouseMessage(message)) {
    // Time and point stay zero; the tooltip's Relay reads only the window, the message and lParam.
    MSG msg{hwnd, message, wParam, lParam, 0, POINT{0, 0}};
    for (HWND t : tooltips) SendMessageW(t, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  } else if (message == WM_NCDESTROY) {
    if (GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&WatchProc))
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    // The entry is already erased, so the UnwatchToolWindow calls this leads to return at once.
    for (HWND t : tooltips) SendMessageW(t, kToolWindowGone, reinterpret_cast<WPARAM>(hwnd), 0);
  }
  return original ? CallWindowProcW(original, hwnd, message, wParam, lParam)
                  : DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void WatchToolWindow(HWND window, HWND tooltip) {
  if (!IsWindow(window)) return;
  bool subclass = false;
  {
    std::lock_guard<std::mutex> g(WatchLock());
    auto it = Watches().find(window);
    if (it == Watches().end()) {
      // The entry is made before the procedure is replaced, so WatchProc finds its tooltips from
      // the first message on.
      Watches()[window].tooltips.push_back(tooltip);
      subclass = true;
    } else if (std::find(it->second.tooltips.begin(), it->second.tooltips.end(), tooltip) ==
               it->second.tooltips.end()) {
      it->second.tooltips.push_back(tooltip);
    }
  }
  if (!subclass) return;
  const LONG_PTR original = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchProc));
  std::lock_guard<std::mutex> g(WatchLock());
  // Looked up again, since the entry may have been erased while the lock was free.
  auto it = Watches().find(window);
  if (it != Watches().end()) it->second.original = reinterpret_cast<WNDPROC>(original);
}

void UnwatchToolWindow(HWND window, HWND tooltip) {
  WNDPROC restore = nullptr;
  {
    std::lock_guard<std::mutex> g(WatchLock());
    auto it = Watches().find(window);
    if (it == Watches().end()) return;
    auto& t = it->second.tooltips;
    t.erase(std::remove(t.begin(), t.end(), tooltip), t.end());
    if (!t.empty()) return;
    // Put back only when the procedure is still ours; otherwise keep
    // forwarding (someone chained onto it).
    if (GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&WatchProc)) return;
    restore = it->second.original;
    Watches().erase(it);
  }
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(restore));
}

}  // namespace ui
}  // namespace platform
