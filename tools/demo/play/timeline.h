// The timeline of one play: when each step of joining the channel and
// starting the local stream was first seen, in milliseconds since the
// viewer's Start. Steps the program sees itself are marked; the others are
// probes, looked at every millisecond by a thread of the timeline's own
// until each has been seen once or the timeline stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CPlayTimeline {
 public:
  using Probe = std::function<bool()>;

  CPlayTimeline() = default;
  CPlayTimeline(const CPlayTimeline&) = delete;
  CPlayTimeline& operator=(const CPlayTimeline&) = delete;
  ~CPlayTimeline() { Stop(); }

  // A step seen when `probe` first returns true; added before Start.
  void Add(std::string name, Probe probe);
  // Time zero (`zero`, a moment already past, or now), and the probes begin
  // to be looked at.
  void Start(std::chrono::steady_clock::time_point zero = std::chrono::steady_clock::now());
  // A step seen now (only its first mark counts).
  void Mark(const std::string& name);
  // Ends the probing; steps never seen print as such.
  void Stop();
  // The milliseconds of a step since Start, or -1 when not seen.
  long long At(const std::string& name) const;
  // One line per step, in the order of their times, the unseen last.
  void Print(FILE* out) const;

 private:
  struct Step {
    std::string name;
    Probe probe;
    long long at = -1;
  };
  void Watch();
  long long Now() const;

  mutable std::mutex m_lock;
  std::condition_variable m_stopped;
  std::vector<Step> m_steps;
  std::chrono::steady_clock::time_point m_zero;
  bool m_stop = false;
  std::thread m_thread;
};
