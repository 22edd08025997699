// CIoWorkers: the I/O worker threads that serve the completion port. Each
// worker dequeues and handles completions; worker 0 also calls the tick sink
// once more than its period has passed (completions are served in bursts of
// 50 ms between looks at the tick; a worker without a sink looks at its stop
// flag every 10 ms).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/iticksink.h"
#include "shared/qkptr.h"

class CIoWorkers {
 public:
  static constexpr uint32_t kStopWaitMs = 2000;
  static constexpr uint32_t kIdleWaitMs = 10;
  static constexpr uint32_t kBurstMs = 50;
  // How often a stop wakes a worker that has not ended yet.
  static constexpr uint32_t kWakeAgainMs = 5;
  static constexpr int kDrainLimit = 100000;

  CIoWorkers() = default;
  ~CIoWorkers();
  CIoWorkers(const CIoWorkers&) = delete;
  CIoWorkers& operator=(const CIoWorkers&) = delete;

  // Makes the completion port if there is none and starts `count` workers.
  // E_INVALIDARG for a count below 1, E_UNEXPECTED when running, E_FAIL
  // when the port or a thread cannot be made (nothing is left running).
  HRESULT Start(int32_t count);
  // Every worker's stop flag, then for each in order a wait of up to
  // kStopWaitMs, the worker woken from its wait on the port meanwhile (it
  // ends at once, not when its wait runs out); the packets still queued
  // are handled here (so closes and aborted operations already queued
  // complete), then the completion port
  // is closed. A worker that did not end in time is detached and reported
  // (E_ABORT). The tick sink is released.
  HRESULT Stop();
  // Worker 0's tick sink and period (null and 0xFFFFFFFF detach); its
  // last-tick time becomes now. E_UNEXPECTED while not running.
  HRESULT SetTickSink(ITickSink* sink, uint32_t periodMs);

  int32_t Count() const { return m_count.load(); }
  size_t DetachedCount() const { return m_detached.load(); }

  struct Record;

 private:
  std::mutex m_lock;  // Start, Stop, SetTickSink
  std::vector<std::shared_ptr<Record>> m_records;
  std::atomic<int32_t> m_count{0};
  std::atomic<size_t> m_detached{0};
};
