/*
 * Keeps a list of named steps and the time each was first seen, filled from two sides: callers of
 * Mark, and a thread that runs the probes. Both write under m_lock, and a step's time is written
 * only while it is still -1, so the first sighting stands. Start sets the zero that the times are
 * counted from, and Stop joins the thread.
 */
#include "tools/demo/play/timeline.h"

#include <algorithm>

void CPlayTimeline::Add(std::string name, Probe probe) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_steps.push_back(Step{std::move(name), std::move(probe), -1});
}

void CPlayTimeline::Start(std::chrono::steady_clock::time_point zero) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_zero = zero;
    m_stop = false;
  }
  m_thread = std::thread([this] { Watch(); });
}

long long CPlayTimeline::Now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_zero).count();
}

void CPlayTimeline::Mark(const std::string& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (Step& step : m_steps) {
    if (step.name == name) {
      if (step.at < 0) step.at = Now();
      return;
    }
  }
  // A name that was not added before becomes a new step with no probe, which Watch passes over.
  m_steps.push_back(Step{name, nullptr, Now()});
}

void CPlayTimeline::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_stopped.notify_all();
  // The thread is not joinable when Start was never called or Stop has already run, so the
  // destructor can call Stop again.
  if (m_thread.joinable()) m_thread.join();
}

void CPlayTimeline::Watch() {
  std::unique_lock<std::mutex> lock(m_lock);
  while (!m_stop) {
    bool pending = false;
    for (size_t i = 0; i < m_steps.size(); ++i) {
      if (m_steps[i].at >= 0 || !m_steps[i].probe) continue;
      // The probe is copied and the step reached by index, because Mark may grow m_steps while the
      // lock is free and so move its elements.
      Probe probe = m_steps[i].probe;
      // A probe may call into the kernel; it runs without the timeline's lock.
      lock.unlock();
      const bool seen = probe();
      const long long at = Now();
      lock.lock();
      // Mark may have set this step while the probe ran; its time is kept.
      if (seen && m_steps[i].at < 0) m_steps[i].at = at;
      pending = pending || !seen;
    }
    // With no probe left unseen the thread ends by itself, without waiting for Stop.
    if (!pending) return;
    m_stopped.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_stop; });
  }
}

long long CPlayTimeline::At(const std::string& name) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const Step& step : m_steps)
    if (step.name == name) return step.at;
  return -1;
}

void CPlayTimeline::Print(FILE* out) const {
  std::vector<Step> steps;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    steps = m_steps;
  }
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    // Unseen steps hold -1 and would otherwise sort first: times 5, -1, 3 print as 3, 5, unseen.
    if ((a.at < 0) != (b.at < 0)) return b.at < 0;
    return a.at < b.at;
  });
  std::fprintf(out, "timeline: ms since the viewer's Start\n");
  for (const Step& step : steps) {
    if (step.at < 0)
      std::fprintf(out, "timeline:   (not seen)  %s\n", step.name.c_str());
    else
      std::fprintf(out, "timeline: %8lld ms  %s\n", step.at, step.name.c_str());
  }
}
