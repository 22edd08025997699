#include "zeptractrl/bar/liveupdate.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex& BinderLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

LiveUpdateBinder& Binder() {
  static auto* b = new LiveUpdateBinder;
  return *b;
}

std::atomic<const void*> g_slot{nullptr};

}  // namespace

void SetLiveUpdateBinder(LiveUpdateBinder binder) {
  std::lock_guard<std::mutex> g(BinderLock());
  Binder() = std::move(binder);
}

std::unique_ptr<ILiveUpdateControl> BindLiveUpdateControl(HWND bar, int id) {
  LiveUpdateBinder binder;
  {
    std::lock_guard<std::mutex> g(BinderLock());
    binder = Binder();
  }
  return binder ? binder(bar, id) : nullptr;
}

bool TakeLiveUpdateSlot(const void* bar) {
  const void* empty = nullptr;
  return g_slot.compare_exchange_strong(empty, bar);
}

void ReleaseLiveUpdateSlot(const void* bar) {
  const void* mine = bar;
  g_slot.compare_exchange_strong(mine, nullptr);
}

bool HoldsLiveUpdateSlot(const void* bar) { return bar != nullptr && g_slot.load() == bar; }
