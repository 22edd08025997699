// Bounded waiting in tests: polling for something another thread does, or
// that the test drives a step at a time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` until it holds or `limitMs` real milliseconds pass, calling
// `step` before each pause of `pollMs` (a thread body the test ticks as its
// worker would).
inline bool StepUntil(const std::function<bool()>& done, const std::function<void()>& step, int limitMs = 10000,
                      int pollMs = 2) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

// Polls `done` until it holds or `limitMs` real milliseconds pass, pausing
// `pollMs` between polls.
inline bool WaitFor(const std::function<bool()>& done, int limitMs = 10000, int pollMs = 1) {
  return StepUntil(done, [] {}, limitMs, pollMs);
}
