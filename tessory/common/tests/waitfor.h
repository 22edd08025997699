// Bounded waiting for something another thread does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` until it holds or `limitMs` real milliseconds pass.
inline bool WaitFor(const std::function<bool()>& done, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
