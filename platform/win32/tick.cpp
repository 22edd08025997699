#include "platform/win32/tick.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace {

// Where the first reading of the process starts: about three days, so a
// stored 0 is always "long ago" and the wrap comes only after weeks.
constexpr uint32_t kFirstTick = 0x10000000u;

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

struct TickState {
  // value = (uint32)(source + offset), source = monotonic ms or the frozen one.
  std::atomic<uint32_t> offset;
  uint32_t firstOffset;  // the offset the process started with
  std::atomic<bool> frozen{false};
  std::atomic<uint64_t> frozenAt{0};
  std::atomic<uint64_t> generation{0};
  std::mutex waitLock;
  std::condition_variable waitCond;

  TickState() : offset(kFirstTick - static_cast<uint32_t>(MonotonicMs())), firstOffset(offset.load()) {}

  uint64_t Source() const { return frozen.load() ? frozenAt.load() : MonotonicMs(); }

  void Bump() {
    {
      std::lock_guard<std::mutex> g(waitLock);
      generation.fetch_add(1);
    }
    waitCond.notify_all();
  }
};

TickState& State() {
  static TickState* s = new TickState;  // lives until the process ends
  return *s;
}

}  // namespace

DWORD GetTickCount() {
  TickState& s = State();
  return static_cast<DWORD>(static_cast<uint32_t>(s.Source()) + s.offset.load());
}

DWORD timeGetTime() { return GetTickCount(); }

bool IsTimeElapsed(DWORD start, DWORD span) { return IsTimeElapsedAt(GetTickCount(), start, span); }

namespace platform {
namespace testclock {

void SetTick(DWORD value) {
  TickState& s = State();
  s.offset.store(value - static_cast<uint32_t>(s.Source()));
  s.Bump();
}

void Advance(DWORD ms) {
  TickState& s = State();
  s.offset.fetch_add(ms);
  s.Bump();
}

void Freeze() {
  TickState& s = State();
  if (s.frozen.load()) return;
  s.frozenAt.store(MonotonicMs());
  s.frozen.store(true);
}

void Thaw() {
  TickState& s = State();
  if (!s.frozen.load()) return;
  // Keep the value continuous: shift the offset by the real time that passed.
  const uint64_t now = MonotonicMs();
  s.offset.fetch_sub(static_cast<uint32_t>(now - s.frozenAt.load()));
  s.frozen.store(false);
  s.Bump();
}

bool IsFrozen() { return State().frozen.load(); }

void Restore() {
  TickState& s = State();
  s.frozen.store(false);
  s.offset.store(s.firstOffset);
  s.Bump();
}

}  // namespace testclock

uint64_t TickGeneration() { return State().generation.load(); }

uint64_t WaitTickChange(uint64_t seen, DWORD realMs) {
  TickState& s = State();
  std::unique_lock<std::mutex> g(s.waitLock);
  s.waitCond.wait_for(g, std::chrono::milliseconds(realMs), [&] { return s.generation.load() != seen; });
  return s.generation.load();
}

}  // namespace platform
